#!/usr/bin/env bash
# Throughput and tail latency of GET /api/nodes/ with a valid token: starts
# the account service on a free loopback port with a throw-away database,
# signs in through the development outbox with curl, runs wrk from this
# second process, prints the figures and stops the service.
#
#   bench/service/nodes_rps.sh [path/to/cn-account-service]
#   CN_BENCH_SECONDS (10), CN_BENCH_CONNECTIONS (8), CN_SERVICE_THREADS (8)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-${CN_SERVICE_BIN:-$root/build/service/cn-account-service}}
seconds=${CN_BENCH_SECONDS:-10}
connections=${CN_BENCH_CONNECTIONS:-8}
workers=${CN_SERVICE_THREADS:-8}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "nodes_rps: $tool is not installed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "nodes_rps: no service executable at $bin (build it or pass its path)" >&2; exit 1; }

tmp=$(mktemp -d)
"$bin" --port 0 --db "$tmp/bench.sqlite3" --dev-outbox --threads "$workers" >"$tmp/service.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT

# Poll the log for the bound port; a loaded machine may take a while.
port=
deadline=$(( $(date +%s) + 60 ))
while [ "$(date +%s)" -lt "$deadline" ]; do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/api$|\1|p' "$tmp/service.log")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "nodes_rps: the service did not start:" >&2; cat "$tmp/service.log" >&2; exit 1; }
base="http://127.0.0.1:$port/api"

email=bench@example.com
curl -fsS -X POST "$base/auth/request-code" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\"}" >/dev/null
code=$(curl -fsS "$base/dev/outbox?email=$email" | sed -n 's/.*"code":"\([0-9]*\)".*/\1/p')
token=$(curl -fsS -X POST "$base/auth/verify" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"code\":\"$code\"}" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "nodes_rps: sign-in failed" >&2; exit 1; }
curl -fsS "$base/nodes/" -H "Authorization: Bearer $token" >/dev/null

wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$base/nodes/" | tee "$tmp/wrk.txt"

if grep -q 'Non-2xx or 3xx responses' "$tmp/wrk.txt"; then
  echo "nodes_rps: some answers were errors; the figures do not count" >&2
  exit 1
fi
rps=$(awk '/^Requests\/sec:/ {print $2}' "$tmp/wrk.txt")
p50=$(awk '$1 == "50%" {print $2}' "$tmp/wrk.txt")
p99=$(awk '$1 == "99%" {print $2}' "$tmp/wrk.txt")
echo "nodes_rps: GET /api/nodes/ ${rps} requests/s, p50 ${p50}, p99 ${p99} (${connections} connections, ${workers} service threads, ${seconds} s, $(nproc) cores)"
