#!/bin/bash
# The processor time of the window while the module reports an input change
# as fast as its line goes (9600 baud: a report each 4.2 ms), for SECONDS:
# what an operator's desktop pays for a busy module. Prints the window's
# share of one core.
#   xvfb-run -a bench/flood-cpu.sh [SECONDS] [BUILD]
set -eu
seconds=${1:-30}
build=$(realpath "${2:-build}")
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
# Nanoseconds on a processor, as the scheduler counts them: ticks sampled at
# 100 a second would misjudge a program that wakes hundreds of times a second.
runtime() { awk '{print $1}' "/proc/$1/schedstat"; }
# Paced at the line's rate, a change every 4 ms: the line is never idle.
"$build/tools/kavlet-sim" --paced --auto 4 --link "$work/module" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done
mkdir -p "$work/config"
printf '[Ports]\nCOM2=%s/module\n[Comunications]\nPort=2\n' "$work" > "$work/config/Kavlet.Ini"
XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state "$build/window/kavlet" >/dev/null 2>&1 &
window=$!
pids+=("$window")
sleep 3  # its start and first refresh
before=$(runtime "$window")
sleep "$seconds"
used=$(( $(runtime "$window") - before ))
echo "window under a flood of reports: $(awk -v n="$used" -v s="$seconds" 'BEGIN { printf "%.2f s on a processor in %d s, %.1f %% of one core", n / 1e9, s, 100 * n / 1e9 / s }')"
