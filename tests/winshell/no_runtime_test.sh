#!/usr/bin/env bash
# The program under Wine + Xvfb up to the WebView2 runtime, which Wine does
# not have: the window is there with the right title, client size and styles
# (also at 150 % scale), the Russian message box comes, Enter closes it, the
# fatal line goes to standard error and the exit status is 101. A second start
# meanwhile leaves at once and brings the first one's window back.
#   no_runtime_test.sh <wine-run.sh> <corvanenet.exe> <window_probe.exe>
set -euo pipefail
run=$1 exe=$2 probe=$3
source "$(dirname "$0")/wine_gui_support.sh"

check_run() {
  local width=$1 height=$2
  run_to_runtime_message "$exe" "$width" "$height" "${3:-}"
  echo "exit status: $program_status"
  echo "stderr: $program_err"
  [ "$program_status" = 101 ] || fail "exit status $program_status, want 101"
  [[ "$program_err" == "running the application failed: the WebView2 runtime is not installed: "* ]] ||
    fail "fatal line: $program_err"
  [ -z "$program_out" ] || fail "nothing on standard output before a window ever showed content: $program_out"
}

desktop_key='HKCU\Control Panel\Desktop'
trap '"$run" reg delete "$desktop_key" /v LogPixels /f >/dev/null 2>&1 || true' EXIT

echo "== 96 dpi, with a second start while the first runs"
"$run" reg delete "$desktop_key" /v LogPixels /f >/dev/null 2>&1 || true
check_run 350 650 second-start

echo "== 144 dpi (150 %)"
reg_change add "$desktop_key" /v LogPixels /t REG_DWORD /d 144 /f
check_run 525 975
echo "ok"
