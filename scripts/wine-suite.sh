#!/usr/bin/env bash
# Runs the cross build's tests under Wine, with a virtual X display for the
# window and installer tests, in a Wine prefix made afresh for this run.
#   wine-suite.sh <build-windows> <parallel jobs>
set -euo pipefail
build=$1 jobs=$2

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's virtual display, for the window and installer tests:
# scripts/test-windows.sh runs this under tests/support/under_xvfb.sh.
[ -n "${DISPLAY:-}" ] || { echo "wine-suite.sh: no display; run it under tests/support/under_xvfb.sh" >&2; exit 1; }
unset WAYLAND_DISPLAY
export CN_WINE_DISPLAY=$DISPLAY

# Stops the prefix's server and waits until it is gone. SIGINT makes it end
# its programs, write the registry out and exit, however long that takes;
# plain -k turns to SIGKILL after about 10 s, which on a busy machine loses
# what it had not written yet (SIGTERM alone leaves its programs behind).
stop_wine() {
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k2 >/dev/null 2>&1 || true
  timeout 120 wineserver -w >/dev/null 2>&1 ||
    { echo "wine-suite.sh: the Wine server of $WINEPREFIX did not end within 120 s" >&2; return 1; }
}
trap 'stop_wine || true' EXIT

# Nothing carried over from an earlier run or from how the prefix was first
# made: a server still running for it keeps the desktop it started with
# (without a display 1024x768, too small for the 150 % window) and one on its
# way out refuses new programs; a first boot cut short leaves a registry
# without the system's classes, and the upgrade stamp keeps Wine from ever
# finishing it; a failed test may leave settings behind. So: stop whatever
# runs for it, and make the prefix anew with this display.
stop_wine
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# Wine's services inherit the output of whatever starts them and would keep
# ctest waiting on its pipes: start the server and the prefix first, with
# output to /dev/null or a file.
wineserver -p </dev/null >/dev/null 2>&1 ||
  { echo "wine-suite.sh: wineserver -p could not start a server for $WINEPREFIX" >&2; exit 1; }
boot_log="$build/wineboot.log"
start=$(date +%s)
wine wineboot --init </dev/null >"$boot_log" 2>&1 || {
  status=$?
  echo "wine-suite.sh: wine wineboot --init failed (status $status); its output:" >&2
  cat "$boot_log" >&2
  exit 1
}
echo "Wine prefix made in $(($(date +%s) - start)) s"
touch "$WINEPREFIX/.cn-ready"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
