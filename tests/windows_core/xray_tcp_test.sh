#!/usr/bin/env bash
# The real Windows core under Wine: `xray.exe version` runs, and a TCP-only
# SOCKS inbound of this test's own carries curl's request to a loopback site.
# (Wine 8 refuses the UDP side of a SOCKS inbound, so "udp" is off here.)
#   xray_tcp_test.sh <wine-run.sh> <xray.exe>
set -euo pipefail
run=$1 xray=$2
fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

version=$("$run" "$xray" version | tr -d '\r' | head -1)
echo "core: $version"
[[ "$version" == "Xray "* ]] || fail "xray.exe version printed: $version"

socks=$(free_port) site=$(free_port)
mkdir -p "$work/site"
echo "hello through the Windows core" >"$work/site/hello.txt"
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 "$site" >/dev/null 2>&1) &
pids+=($!)
cat >"$work/config.json" <<JSON
{"log":{"loglevel":"info"},
 "inbounds":[{"listen":"127.0.0.1","port":$socks,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
"$run" "$xray" run -c "Z:$work/config.json" >"$work/core.log" 2>&1 &
pids+=($!)

answer=""
for _ in $(seq 1 240); do
  answer=$(curl -s --max-time 5 --socks5-hostname "127.0.0.1:$socks" "http://127.0.0.1:$site/hello.txt" || true)
  [ -n "$answer" ] && break
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$work/core.log"; fail "the core exited"; }
  sleep 0.5
done
[ "$answer" = "hello through the Windows core" ] || { cat "$work/core.log"; fail "answer through the core: '$answer'"; }
# The same port is an HTTP proxy too, which the system proxy points programs
# at: a CONNECT tunnel and a plain proxied request both carry the request,
# with the name ("localhost") handed to the core to resolve, not resolved here.
for how in --proxytunnel ""; do
  answer=$(curl -sS --max-time 20 --noproxy "" $how --proxy "http://127.0.0.1:$socks" "http://localhost:$site/hello.txt" \
    2>"$work/curl.err" || true)
  [ "$answer" = "hello through the Windows core" ] ||
    { cat "$work/core.log"; kill -0 "${pids[1]}" 2>/dev/null && core=running || core="no longer running"
      fail "HTTP proxy (${how:-plain}): '$answer', curl said: $(cat "$work/curl.err"); the core is $core"; }
done
grep -q "localhost:$site" "$work/core.log" || { cat "$work/core.log"; fail "the core did not see the name"; }
# Without the core the same request finds nothing.
kill "${pids[1]}"; wait "${pids[1]}" 2>/dev/null || true
curl -s --max-time 5 --socks5-hostname "127.0.0.1:$socks" "http://127.0.0.1:$site/hello.txt" && fail "answered without the core"
echo ok
