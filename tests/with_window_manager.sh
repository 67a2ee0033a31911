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
work=$(mktemp -d)
server=""
manager=""
# Both are waited for, so that the next run never meets a server on its way out.
stop() {
  kill $manager $server 2>/dev/null || true
  wait $manager $server 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
# The server picks a free display itself and says which once it takes connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
# Both may be slow to come up on a busy machine: a minute each, then say so.
ready() { for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
if ! ready grep -q '[0-9]' "$work/display"; then
  echo "FAIL: Xvfb did not come up" >&2
  exit 1
fi
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
openbox >"$work/openbox.log" 2>&1 &
manager=$!
# openbox announces itself on the root window once it manages windows.
if ! ready sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
  echo "FAIL: openbox did not start managing windows on $DISPLAY:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb "$@"
