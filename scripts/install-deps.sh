#!/usr/bin/env bash
# Installs from Debian's packages whatever building, testing and running
# Kavlet needs and this machine lacks. Nothing is downloaded from elsewhere.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n  # the English translation, Qt's own in Czech and English
  python3 python3-jinja2     # the test of the layers' arrows; Home Assistant's templates rendered as it does
  clang libclang-rt-14-dev   # the fuzz target (libFuzzer) and the sanitizers' runtime
  fonts-liberation2          # a sans-serif with the metrics of the window's design font
  xvfb openbox x11-utils     # a display with a window manager, for the window's frame
  libmosquitto-dev mosquitto mosquitto-clients # the MQTT bridge's client library, a real broker and its clients for its tests
  libxcb-damage0-dev         # the repaint benchmark sees the window repainted
  libboost-dev qt6-websockets-dev libssl-dev libsodium-dev  # the web panel: its requests read by Beast, its live connection, its key checked, password hashes
  qt6-serialbus-dev mbpoll python3-pymodbus python3-serial-asyncio  # kavlet-modbus: Qt's Modbus PDUs; real Modbus clients for its tests
  chromium chromium-driver python3-selenium openssl    # the web panel's tests in a real browser, HTTPS with a test certificate
  dpkg-dev file librsvg2-bin # the Debian package: its dependencies, its icons
  lintian desktop-file-utils appstream  # the package's checks
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet.
$sudo apt-get install -y --no-install-recommends "${missing[@]}" \
  || { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
