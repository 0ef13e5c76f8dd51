# Sourced by the Windows program's GUI tests: checks the display and gives
# helpers around the Wine prefix. Needs WINEPREFIX and DISPLAY (Xvfb, from
# scripts/test-windows.sh).
if [ -z "${DISPLAY:-}" ] && [ -z "${CN_WINE_DISPLAY:-}" ]; then
  echo "FAILED: no X display for Wine: run through scripts/test-windows.sh (it starts Xvfb)" >&2
  exit 1
fi
export CN_WINE_DISPLAY="${CN_WINE_DISPLAY:-$DISPLAY}"
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"

fail() { echo "FAILED: $*" >&2; exit 1; }

# One reg query run, its output and messages together, CR stripped. Exit
# status 0 when the key (or value) is there, 1 when reg says it is not; any
# other failure of the run ends the test with reg's own words, so a read that
# broke is never taken for an answer.
reg_query() {
  local out status=0
  out=$("$run" reg query "$@" 2>&1) || status=$?
  out=$(printf '%s' "$out" | tr -d '\r')
  if [ "$status" = 0 ]; then printf '%s\n' "$out"; return 0; fi
  [[ "$out" == *"reg: Unable to find the specified registry"* ]] && return 1
  echo "FAILED: reg query $* failed with status $status: $out" >&2
  exit 2
}
# One reg add or delete that must go through; a failure ends the test with
# reg's status and words (reg writes them on standard output).
reg_change() {
  local out status=0
  out=$("$run" reg "$@" 2>&1) || status=$?
  [ "$status" = 0 ] && return 0
  fail "reg $* failed with status $status: $(printf '%s' "$out" | tr -d '\r')"
}
# The data of one value of a key ("" when absent).
reg_value() {
  local out
  local status=0
  out=$(reg_query "$1" /v "$2") || status=$?
  [ "$status" = 1 ] && return 0
  [ "$status" = 0 ] || exit "$status"
  printf '%s\n' "$out" | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# Runs the program with the probe beside it; sets program_status,
# program_out and program_err. With "second-start" the probe also starts the
# program a second time while the first one runs.
run_to_runtime_message() {
  local exe=$1 width=$2 height=$3 second=()
  # Wine sees the host's root as drive Z:.
  [ "${4:-}" = second-start ] && second=("Z:$(realpath "$exe" | tr / '\\')")
  local dir; dir=$(mktemp -d)
  "$run" "$exe" >"$dir/stdout" 2>"$dir/stderr" &
  local pid=$!
  local probe_status=0
  "$run" "$probe" "$width" "$height" "${second[@]}" || probe_status=$?
  # The program ends once the box is closed; never leave it behind.
  for _ in $(seq 1 240); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  kill "$pid" 2>/dev/null || true
  program_status=0
  wait "$pid" || program_status=$?
  program_out=$(cat "$dir/stdout")
  program_err=$(cat "$dir/stderr")
  rm -rf "$dir"
  [ "$probe_status" = 0 ] ||
    fail "window checks (above), the probe's exit status $probe_status; the program's exit status $program_status, stdout: $program_out, stderr: $program_err"
}
