#!/usr/bin/env bash
# Throughput and tail latency of the account service with wrk on loopback.
#
#   bench/service/service_rps.sh [BACKEND [CALL]]
#     BACKEND: sqlite (default) | postgresql | postgresql-2 (two instances on
#              one database, wrk split over both)
#     CALL:    nodes (GET /api/nodes/ with a token, default) |
#              verify (POST /api/auth/verify with wrong codes for random
#              addresses; the bench raises the per-client and breaker limits
#              so every answer is the 400 of a wrong code)
#   CN_SERVICE_BIN, CN_BENCH_SECONDS (10), CN_BENCH_CONNECTIONS (8),
#   CN_SERVICE_THREADS (8)
# PostgreSQL runs in a private cluster of its own (scripts/postgres-test-cluster.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
backend=${1:-sqlite}
call=${2:-nodes}
bin=${CN_SERVICE_BIN:-$root/build/service/cn-account-service}
seconds=${CN_BENCH_SECONDS:-10}
connections=${CN_BENCH_CONNECTIONS:-8}
workers=${CN_SERVICE_THREADS:-8}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "service_rps: $tool is not installed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "service_rps: no service executable at $bin (build it or set CN_SERVICE_BIN)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/cn-service-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  [ "$backend" = sqlite ] || "$root/scripts/postgres-test-cluster.sh" stop "$tmp/pg" >/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

case $backend in
sqlite) db=$tmp/bench.sqlite3; instances=1 ;;
postgresql | postgresql-2)
  "$root/scripts/postgres-test-cluster.sh" start "$tmp/pg" >/dev/null
  db=$(cat "$tmp/pg/url")
  instances=$([ "$backend" = postgresql-2 ] && echo 2 || echo 1)
  ;;
*) echo "service_rps: unknown backend $backend" >&2; exit 2 ;;
esac

ports=()
for i in $(seq "$instances"); do
  "$bin" --port 0 --db "$db" --code-key "$tmp/code-key" --dev-outbox --threads "$workers" \
    --client-rate 100000000 --verify-breaker 100000000 --codes-per-hour 1000000 \
    >"$tmp/service$i.log" 2>&1 &
  pids+=($!)
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/api$|\1|p' "$tmp/service$i.log")
    [ -n "$port" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "service_rps: the service did not start:" >&2; cat "$tmp/service$i.log" >&2; exit 1; }
  ports+=("$port")
done
base="http://127.0.0.1:${ports[0]}/api"

email=bench@example.com
curl -fsS -X POST "$base/auth/request-code" -H 'Content-Type: application/json' -d "{\"email\":\"$email\"}" >/dev/null
code=$(curl -fsS "$base/dev/outbox?email=$email" | sed -n 's/.*"code":"\([0-9]*\)".*/\1/p')
token=$(curl -fsS -X POST "$base/auth/verify" -H 'Content-Type: application/json' \
  -d "{\"email\":\"$email\",\"code\":\"$code\"}" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "service_rps: sign-in failed" >&2; exit 1; }

cat >"$tmp/verify.lua" <<'LUA'
-- Wrong codes for random addresses: the path a guesser takes.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
request = function()
  local body = string.format('{"email":"guess%d@example.com","code":"000000"}', math.random(1, 1000000))
  return wrk.format(nil, nil, nil, body)
end
LUA

per_instance=$(( (connections + instances - 1) / instances ))
wrks=()
for i in "${!ports[@]}"; do
  url="http://127.0.0.1:${ports[$i]}/api"
  if [ "$call" = verify ]; then
    wrk -t1 -c"$per_instance" -d"${seconds}s" --latency -s "$tmp/verify.lua" "$url/auth/verify" >"$tmp/wrk$i.txt" &
  else
    wrk -t1 -c"$per_instance" -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$url/nodes/" >"$tmp/wrk$i.txt" &
  fi
  wrks+=($!)
done
for w in "${wrks[@]}"; do wait "$w"; done
cat "$tmp"/wrk*.txt

# A wrong code must still get the wrong-code answer: the limits did not bite.
if [ "$call" = verify ]; then
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/auth/verify" -H 'Content-Type: application/json' \
    -d '{"email":"bench-check@example.com","code":"000000"}')
  [ "$status" = 400 ] || { echo "service_rps: a wrong code got $status, not 400: the figures do not count" >&2; exit 1; }
elif grep -q 'Non-2xx or 3xx responses' "$tmp"/wrk*.txt; then
  echo "service_rps: some answers were errors; the figures do not count" >&2
  exit 1
fi
rps=$(awk '/^Requests\/sec:/ {s += $2} END {printf "%.0f", s}' "$tmp"/wrk*.txt)
p99=$(awk '$1 == "99%" {print $2}' "$tmp"/wrk*.txt | tr '\n' ' ')
p50=$(awk '$1 == "50%" {print $2}' "$tmp"/wrk*.txt | tr '\n' ' ')
what=$([ "$call" = verify ] && echo "POST /api/auth/verify (wrong codes)" || echo "GET /api/nodes/")
echo "service_rps: $backend $what ${rps} requests/s, p50 ${p50% }, p99 ${p99% } (${connections} connections, ${instances} instance(s), ${workers} service threads, ${seconds} s, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
