#!/usr/bin/env bash
# Runs a test program on a display of its own (Xvfb) with a window manager
# (openbox), so that windows get a frame as on a desktop.
set -euo pipefail
for command in Xvfb openbox xprop; do
  if ! command -v "$command" >/dev/null; then
    echo "SKIP: $command is missing (apt-get install xvfb openbox x11-utils)"
    exit 77
  fi
done
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
manager=""
trap 'kill $manager $server 2>/dev/null || true' EXIT
export DISPLAY=":$display"
# Both may be slow to come up on a busy machine: a minute each, then say so.
ready() { for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
if ! ready xprop -root; then
  echo "FAIL: Xvfb did not come up on :$display" >&2
  exit 1
fi
openbox >/dev/null 2>&1 &
manager=$!
# openbox announces itself on the root window once it manages windows.
if ! ready sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
  echo "FAIL: openbox did not start managing windows on :$display" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb "$@"
