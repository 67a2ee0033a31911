#!/bin/bash
# The serial line's budget: the commands a port's owner sends in a minute
# while nothing changes, while one relay's contact is welded (its automatic
# off owed, and answered "still on"), and while the module is silent. The
# owners: the bridge (with a local Mosquitto), kavletctl watch and
# kavlet-web, each against the simulator for SECONDS (60 when not given).
# At 9600 baud a command and its answer take 7.3 ms: 8,200 of them a minute
# fill the line.
#   bench/line-budget.sh [SECONDS] [BUILD]
set -eu
seconds=${1:-60}
build=$(realpath "${2:-build}")
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
broker=$(free_port)
mosquitto -p "$broker" >/dev/null 2>&1 &
pids+=($!)
web=$(free_port)
printf '[Web]\nListen=127.0.0.1:%s\n' "$web" > "$work/web.ini"
echo 'a long enough password' | "$build/web/kavlet-web" --config "$work/web.ini" --add-user bench --role operator 2>/dev/null

# owner NAME: becomes the owner of the port NAME against $work/module.
owner() {
    case $1 in
    bridge)
        printf '[Mqtt]\nHost=127.0.0.1\nPort=%s\nDeviceId=bench\nDiscovery=0\n[Module]\nDevice=%s\n[Channels]\nRelay2AutoOffSeconds=1\n' \
            "$broker" "$work/module" > "$work/bridge.ini"
        exec "$build/mqtt/kavlet-mqtt" --config "$work/bridge.ini" ;;
    watch)
        exec "$build/ctl/kavletctl" --device "$work/module" watch ;;
    web)
        exec "$build/web/kavlet-web" --config "$work/web.ini" --device "$work/module" ;;
    esac
}

# measure OWNER CASE: the commands the simulator received in SECONDS, a
# few seconds after the owner started (its first reads are no budget).
measure() {
    local who=$1 case=$2 sim_args=(--link "$work/module" --trace)
    case $case in
    stuck) sim_args+=(--stuck 2 --relays 0100) ;;
    silent) sim_args+=(--power-cycle 3600000) ;;
    esac
    rm -f "$work/module" "$work/keys"
    mkfifo "$work/keys"
    "$build/tools/kavlet-sim" "${sim_args[@]}" < "$work/keys" > "$work/sim.log" 2>&1 &
    local sim=$!
    pids+=("$sim")
    exec 3> "$work/keys"
    for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done
    owner "$who" > "$work/owner.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 3
    [ "$case" = silent ] && printf p >&3
    sleep 1
    local before; before=$(grep -c -E '^(rx|dk) ' "$work/sim.log" || true)
    sleep "$seconds"
    local after; after=$(grep -c -E '^(rx|dk) ' "$work/sim.log" || true)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    exec 3>&-
    kill "$sim"; wait "$sim" 2>/dev/null || true
    rm -f "$work/keys"
    printf '%-8s %-16s %6d commands a minute\n' "$who" "$case" $(( (after - before) * 60 / seconds ))
}

# The watch and the web panel read their rules from Kavlet.Ini.
printf '[Channels]\nRelay2AutoOffSeconds=1\n' > "$XDG_CONFIG_HOME/Kavlet.Ini"
for who in bridge watch web; do
    for case in nothing stuck silent; do
        measure "$who" "$case"
    done
done
