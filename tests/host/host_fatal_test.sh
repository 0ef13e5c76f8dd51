#!/usr/bin/env bash
# Start-up failures end the host with status 101 and one line on stderr.
# usage: host_fatal_test.sh HOST_BINARY NO_START_PAGE_HOST_BINARY
set -uo pipefail
host=$1 broken=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
failed=0

expect() {  # expect NAME STATUS STDERR-LINE -- COMMAND...
  local name=$1 status=$2 line=$3; shift 4
  "$@" > "$tmp/out" 2> "$tmp/err"
  local got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$tmp/err")" != "$line" ] || [ -s "$tmp/out" ]; then
    echo "FAIL $name: status $got, stderr: $(cat "$tmp/err"), stdout: $(cat "$tmp/out")"
    failed=$((failed + 1))
  fi
}

expect "no display" 101 "running the application failed: cannot open the display" -- \
  env -u DISPLAY -u WAYLAND_DISPLAY "$host"
expect "no start page" 101 "creating the application context failed: the packed UI has no start page" -- \
  env -u DISPLAY -u WAYLAND_DISPLAY "$broken"

echo "host fatal paths: $((2 - failed)) passed, $failed failed"
[ "$failed" = 0 ]
