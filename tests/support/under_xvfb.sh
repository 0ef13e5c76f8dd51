#!/usr/bin/env bash
# Runs a command on a private virtual display and ends the display after it.
#   under_xvfb.sh COMMAND [ARGS...]
# CN_XVFB_SCREEN sets the screen (default 1024x768x24).
# Xvfb picks its own display number (-displayfd) and writes it only once it
# accepts clients, so parallel tests never race for a number as xvfb-run -a
# does. -noreset: by default the server resets each time its last client
# leaves, and a client that connects during that reset is dropped before its
# set-up is answered ("cannot open the display"). The tests start and end
# windows and xdotool runs one after another, so that moment comes often.
set -euo pipefail

number_file=$(mktemp)
log_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${CN_XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$number_file" 2>"$log_file" &
xvfb=$!
stop_xvfb() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$number_file" "$log_file"
}
trap stop_xvfb EXIT
trap "exit 143" TERM INT HUP

# A healthy server answers within a second or two; the bound is for one that hangs.
for _ in $(seq 1 1200); do
  grep -q '^[0-9]' "$number_file" && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "under_xvfb.sh: Xvfb exited at start:" >&2; cat "$log_file" >&2; exit 1
  fi
  sleep 0.1
done
grep -q '^[0-9]' "$number_file" || { echo "under_xvfb.sh: Xvfb gave no display within 120 s" >&2; exit 1; }
export DISPLAY=":$(head -1 "$number_file")"
unset WAYLAND_DISPLAY XAUTHORITY

status=0
"$@" || status=$?
exit "$status"
