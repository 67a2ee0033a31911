#!/bin/bash
# The processor time of a port's owner while nothing happens: the bridge
# (with a local Mosquitto) and the window, each against the simulator for
# SECONDS, once without rules and once with a schedule on every relay
# (sunrise and sunset among them) and an input rule. Prints CPU ticks.
#   xvfb-run -a bench/idle-cpu.sh [SECONDS] [BUILD]
set -eu
seconds=${1:-30}
build=$(realpath "${2:-build}")
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mosquitto -p "$port" >/dev/null 2>&1 &
pids+=($!)
"$build/tools/kavlet-sim" --link "$work/module" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done

rules='Location=50.08,14.42
Relay1Schedule=Mon-Fri 06:30 on, Mon-Fri 22:00 off
Relay2Schedule=daily sunset+0:15 on, daily 23:30 off
Relay3Schedule=Sat,Sun sunrise on, daily 12:00 off
Relay4Schedule=daily 03:00 on, daily 03:05 off
Relay2Input=1 toggle'

# measure NAME COMMAND...: the ticks of a program left idle.
measure() {
    local name=$1; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 3  # its start and first reads are not idle
    local before; before=$(ticks "$pid")
    sleep "$seconds"
    echo "$name: $(( $(ticks "$pid") - before )) ticks in $seconds s ($(getconf CLK_TCK) a second)"
    kill "$pid"; wait "$pid" 2>/dev/null || true
}

for setup in none rules; do
    channels=''
    [ "$setup" = rules ] && channels=$rules
    printf '[Mqtt]\nHost=127.0.0.1\nPort=%s\nDeviceId=idle\n[Module]\nDevice=%s/module\n[Channels]\n%s\n' \
        "$port" "$work" "$channels" > "$work/bridge.ini"
    mkdir -p "$work/config-$setup"
    printf '[Ports]\nCOM2=%s/module\n[Comunications]\nPort=2\n[Channels]\n%s\n' "$work" "$channels" \
        > "$work/config-$setup/Kavlet.Ini"
    XDG_STATE_HOME=$work/state measure "bridge, $setup" "$build/mqtt/kavlet-mqtt" --config "$work/bridge.ini"
    XDG_CONFIG_HOME=$work/config-$setup XDG_STATE_HOME=$work/state measure "window, $setup" "$build/window/kavlet"
done
