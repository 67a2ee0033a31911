#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it as a user's machine and
# Debian's tools would: its file list, the desktop entry, the AppStream
# metadata, lintian, and its programs run from the unpacked package.
#   scripts/package.sh            -> build-package/kavlet_<version>_<arch>.deb
#   scripts/package.sh BUILD_DIR  -> packages a build made as test.sh makes it
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
dir=${1:-build-package}
if [ $# -eq 0 ]; then
  # Debian's hardening flags, as a package built by its own tools gets them.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  # CMake reads neither CPPFLAGS nor a changed environment on a second run.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DKAVLET_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
fi
cmake --build "$dir" -j"$(nproc)"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$dir/CMakeCache.txt")
[ "$prefix" = /usr ] || { echo "package.sh: $dir installs under $prefix, not /usr" >&2; exit 1; }
rm -f "$dir"/kavlet_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/kavlet_*.deb)
echo "Package: $deb"

failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# What it must hold.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in \
  ./usr/bin/kavlet ./usr/bin/kavletctl ./usr/bin/kavlet-mqtt ./usr/bin/kavlet-web ./usr/bin/kavlet-modbus ./usr/bin/kavlet-sim \
  ./usr/share/applications/io.github.kavlet.Kavlet.desktop \
  ./usr/share/metainfo/io.github.kavlet.Kavlet.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/kavlet.svg \
  ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/kavlet.png \
  ./usr/share/man/man1/{kavlet,kavlet-sim,kavletctl,kavlet-mqtt,kavlet-web,kavlet-modbus}.1.gz \
  ./usr/share/doc/kavlet/copyright ./usr/share/doc/kavlet/changelog.gz \
  ./usr/share/doc/kavlet/examples/kavlet-mqtt.ini.example \
  ./usr/share/doc/kavlet/examples/kavlet-web.ini.example \
  ./usr/share/doc/kavlet/examples/kavlet-modbus.ini.example \
  ./lib/systemd/system/kavlet-mqtt@.service ./lib/systemd/system/kavlet-web@.service \
  ./lib/systemd/system/kavlet-modbus@.service; do
  grep -qxF "$path" <<<"$listing" || fail "the package lacks $path"
done
dpkg-deb -f "$deb" Package Version Maintainer Section Priority Depends

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"

# The desktop entry: no error and no warning.
validation=$(desktop-file-validate "$scratch/usr/share/applications/io.github.kavlet.Kavlet.desktop" 2>&1) \
  || fail "desktop-file-validate"
[ -z "$validation" ] || { echo "$validation"; fail "desktop-file-validate says something"; }

appstreamcli validate --no-net --explain "$scratch/usr/share/metainfo/io.github.kavlet.Kavlet.metainfo.xml" \
  || fail "appstreamcli validate"

# Errors fail; warnings are shown.
lintian --fail-on error --display-info "$deb" || fail "lintian reports an error"

# The programs run from the unpacked package, without a display.
for run in "kavlet --version" "kavlet --help" "kavlet-sim --help" "kavletctl --version" "kavlet-mqtt --version" "kavlet-web --version" "kavlet-modbus --version"; do
  set -- $run
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$scratch/usr/bin/$1" "${@:2}" 2>&1) \
    || fail "$run from the package: $out"
  echo "$run: $(head -1 <<<"$out")"
done

# The Modbus server's unit is hardened at least as well as the bridge's, as
# systemd rates them (lower is better).
if command -v systemd-analyze >/dev/null; then
  exposure() {
    cp "$scratch/lib/systemd/system/$1@.service" "$scratch/$1-check.service"
    systemd-analyze security --offline=yes "$scratch/$1-check.service" 2>/dev/null \
      | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p'
  }
  bridge=$(exposure kavlet-mqtt)
  rating=$(exposure kavlet-modbus)
  echo "kavlet-modbus@.service exposure $rating (the bridge's $bridge)"
  awk -v a="$rating" -v b="$bridge" 'BEGIN { exit !(a != "" && b != "" && a + 0 <= b + 0) }' \
    || fail "kavlet-modbus@.service is exposed more than the bridge's unit ($rating > $bridge)"
fi

[ "$failed" -eq 0 ] || exit 1
echo "Package checks passed."
