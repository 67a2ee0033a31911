#!/bin/bash
# Makes the screenshots of the README and docs again from the programs themselves: the
# window on a live simulated module, the same with no module, its Port
# menu, and its history. Runs on a display of its own (Xvfb with openbox,
# for the windows' frames), with settings and state of its own.
#   docs/make-screenshots.sh [BUILD]
# Needs xvfb, openbox, xdotool and imagemagick (sudo apt install xvfb
# openbox xdotool imagemagick).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
for tool in xvfb-run openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "make-screenshots: needs $tool (sudo apt install xvfb openbox xdotool imagemagick)" >&2; exit 1; }
done
if [ -z "${KAVLET_SCREENSHOTS_DISPLAY:-}" ]; then
    KAVLET_SCREENSHOTS_DISPLAY=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A light background, so that the frames and shadows read as on a desktop.
xsetroot -solid '#d8dee9' 2>/dev/null || true
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# window NAME: the id of the top-level window of that caption.
window() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
# shoot FILE WINDOW: the window with its frame.
shoot() { sleep 0.5; import -window "$2" -frame "$here/$1"; echo "$here/$1"; }

# A live module: input 1 and 3 on, relay 2 on; keys reach it through a pipe.
mkfifo "$work/keys"
"$build/tools/kavlet-sim" --link "$work/module" --inputs 1010 --relays 0100 --power-cycle 1500 \
    <"$work/keys" >/dev/null 2>&1 &
pids+=($!)
exec 3>"$work/keys"
for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done
printf '[Ports]\nCOM2=%s/module\n[Comunications]\nPort=2\n[Form]\nTop=40\nLeft=40\n' "$work" \
    > "$XDG_CONFIG_HOME/Kavlet.Ini"
"$build/window/kavlet" >/dev/null 2>&1 &
kavlet=$!
pids+=("$kavlet")
id=$(window '^Kavlet – COM 2$')
shoot window.png "$id"

# Its Port menu, open: the root window around both.
xdotool key --window "$id" alt+p
sleep 0.7
import -window root -crop 420x330+30+30 "$here/port-menu.png"
echo "$here/port-menu.png"
xdotool key --window "$id" Escape

# Relay 1 on, which its interlock partner makes way for, and off again by
# itself; a report; the module's power cut and back; then the history.
printf '[Channels]\nRelay1Name=Čerpadlo\nRelay1AutoOffSeconds=2\nInterlocks=1+2\n' >> "$XDG_CONFIG_HOME/Kavlet.Ini"
kill "$kavlet"; wait "$kavlet" 2>/dev/null || true
"$build/window/kavlet" >/dev/null 2>&1 &
kavlet=$!
pids+=("$kavlet")
id=$(window '^Kavlet – COM 2$')
sleep 0.5
xdotool mousemove --window "$id" 100 40 click 1
sleep 2.5
echo c >&3
sleep 0.3
echo p >&3
sleep 0.3
xdotool key --window "$id" alt+a
sleep 2
xdotool key --window "$id" alt+a
sleep 0.5
xdotool key --window "$id" ctrl+h
history=$(window '^Historie – Kavlet$')
shoot history.png "$history"
kill "$kavlet"; wait "$kavlet" 2>/dev/null || true

# No module: a device that is not there, awaited.
printf '[Ports]\nCOM2=%s/absent\n[Comunications]\nPort=2\n[Form]\nTop=40\nLeft=40\n' "$work" \
    > "$XDG_CONFIG_HOME/Kavlet.Ini"
"$build/window/kavlet" >/dev/null 2>&1 &
kavlet=$!
pids+=("$kavlet")
shoot window-no-module.png "$(window '^Kavlet – COM 2 – ')"
