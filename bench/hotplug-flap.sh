#!/bin/bash
# A device that comes and goes every second, against the real window under
# Xvfb: reports the window's CPU use and open descriptors, its caption after
# the last return, and its CPU use while it waits for a device that stays away.
#   xvfb-run -a bench/hotplug-flap.sh [CYCLES] [BUILD]
set -eu
cycles=${1:-60}
build=${2:-build}
sim=$build/tools/kavlet-sim
work=$(mktemp -d)
trap 'kill $window 2>/dev/null; rm -rf "$work"' EXIT
printf '[Ports]\nCOM2=%s/module\n[Comunications]\nPort=2\n' "$work" > "$work/Kavlet.Ini"
ticks() { awk '{print $14 + $15}' /proc/$window/stat; }

XDG_CONFIG_HOME=$work "$build/window/kavlet" 2>/dev/null &
window=$!
sleep 1
fds_before=$(ls /proc/$window/fd | wc -l)
cpu_before=$(ticks)
for _ in $(seq "$cycles"); do
    timeout 0.5 "$sim" --link "$work/module" --inputs 0101 >/dev/null 2>&1 || true
    sleep 0.5
done
echo "$cycles cycles: $(( $(ticks) - cpu_before )) CPU ticks of $(getconf CLK_TCK) a second"
echo "descriptors: $fds_before with no device, $(ls /proc/$window/fd | wc -l) with none again"
timeout 5 "$sim" --link "$work/module" --inputs 1001 >/dev/null 2>&1 &
last=$!
sleep 1.5
echo "after the last return: $(xwininfo -root -tree | grep -o '"Kavlet[^"]*"' | head -1)"
wait $last || true
idle=$(ticks); sleep 5
echo "waiting 5 s for a device that stays away: $(( $(ticks) - idle )) CPU ticks"
