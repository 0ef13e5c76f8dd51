#!/usr/bin/env bash
# Prints the host's cold start (exec -> first script of the start page) and
# the memory of the host with its web processes once loaded, beside a bare
# WebKitGTK window on the same kind of custom scheme; and the size of the
# shipped executable with its bundle.
# usage: bench/host/cold_start.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-5}
if [ -z "${CN_BENCH_UNDER_XVFB:-}" ]; then
  CN_BENCH_UNDER_XVFB=1 exec "$(dirname "$0")/../../tests/support/under_xvfb.sh" "$0" "$@"
fi
. "$(dirname "$0")/../../tests/support/remove_tree.sh"
tmp=$(mktemp -d)
trap 'remove_tree "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile

# RSS (kB) of a process and all its descendants.
tree_rss() {
  local pids=$1 all=$1 next
  while [ -n "$pids" ]; do
    next=$(for p in $pids; do cat /proc/$p/task/*/children 2>/dev/null; done | xargs)
    all="$all $next"; pids=$next
  done
  for p in $all; do awk '/^VmRSS/ {print $2}' /proc/$p/status 2>/dev/null; done | awk '{s+=$1} END {print s+0}'
}

measure() {
  local program=$1 i start line ms rss
  for i in $(seq 1 "$runs"); do
    : > "$tmp/err"
    start=$(date +%s%3N)
    "$program" > "$tmp/out" 2> "$tmp/err" &
    local pid=$!
    # Poll for the page's line; a program that never shows it is a failure.
    local deadline=$(( $(date +%s) + 60 ))
    until grep -q FIRST_SCRIPT "$tmp/err" "$tmp/out"; do
      if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "cold_start: $program showed no first script within 60 s:" >&2
        cat "$tmp/err" >&2
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        return 1
      fi
      sleep 0.02
    done
    line=$(grep -h -o 'FIRST_SCRIPT [0-9]*' "$tmp/err" "$tmp/out" | head -1)
    ms=$(( ${line#FIRST_SCRIPT } - start ))
    sleep 2
    rss=$(tree_rss "$pid")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "$ms $rss"
  done | sort -n | awk -v name="$2" '{ms[NR]=$1; rss[NR]=$2} END {
      printf "%-34s first script: median %5d ms (min %d, max %d)   RSS host+web processes: median %6.1f MB\n",
        name, ms[int((NR+1)/2)], ms[1], ms[NR], rss[int((NR+1)/2)]/1024 }'
}

echo "cold start, $runs runs each (2-core machine, Xvfb)"
measure "$build/bench/host/cn_bench_host" "host (bench page from its bundle)"
measure "$build/bench/host/cn_bench_bare_window" "bare WebKitGTK window (floor)"
host="$build/src/main/corvanenet"
printf "executable size: %s %.1f MB (stripped %.1f MB)\n" "$host" \
  "$(stat -c %s "$host" | awk '{print $1/1048576}')" \
  "$(strip -o "$tmp/stripped" "$host" && stat -c %s "$tmp/stripped" | awk '{print $1/1048576}')"
