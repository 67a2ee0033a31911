#!/usr/bin/env bash
# Installs what is missing, builds, and runs kavlet against the module
# simulator, whose inputs change on their own. The demo keeps its settings in
# .demo/config, so the operator's own ~/.config/Kavlet.Ini is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh: kavlet is a desktop program and needs a display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  echo "         Run it in a desktop session, or under Xvfb: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

demo="$PWD/.demo"
mkdir -p "$demo/config"
device="$demo/kavlet-sim-device"
build/tools/kavlet-sim --auto 1500 --relays 0100 --link "$device" </dev/null >"$demo/sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do [ -e "$device" ] && break; sleep 0.1; done

settings="$demo/config/Kavlet.Ini"
if ! grep -q '^COM2=' "$settings" 2>/dev/null; then
  printf '[Ports]\nCOM2=%s\n' "$device" >>"$settings"
fi
echo "kavlet on COM2 = $device (the simulator); settings in $settings"
XDG_CONFIG_HOME="$demo/config" build/window/kavlet
