#!/usr/bin/env bash
# Installs what is missing, builds, and runs kavlet against the module
# simulator, whose inputs change on their own. The demo keeps its settings in
# .demo/config (and its pending offs in .demo/state), so the operator's own
# ~/.config/Kavlet.Ini and ~/.local/state are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh: kavlet is a desktop program and needs a display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  echo "         Run it in a desktop session, or under Xvfb: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target kavlet kavlet-sim

demo="$PWD/.demo"
mkdir -p "$demo/config"
device="$demo/kavlet-sim-device"
build/tools/kavlet-sim --auto 1500 --relays 0100 --link "$device" </dev/null >"$demo/sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do [ -e "$device" ] && break; sleep 0.1; done

# The demo's own mapping and port every run: a port chosen in an earlier demo
# must not leave this one on a device that is gone. The window position stays.
settings="$demo/config/Kavlet.Ini"
{
  printf '[Ports]\nCOM2=%s\n\n[Comunications]\nPort=2\n' "$device"
  if [ -f "$settings" ]; then
    sed -n '/^\[Form\]/,/^\[/{/^\[Form\]/p;/^\(Top\|Left\)=/p}' "$settings" | sed '1s/^/\n/'
  fi
} >"$settings.new"
mv "$settings.new" "$settings"
echo "kavlet on COM2 = $device (the simulator); settings in $settings"
XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state" build/window/kavlet
