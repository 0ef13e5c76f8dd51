#!/usr/bin/env bash
# The window closes while start_vpn still holds the tunnel lock (the core
# double never listens, so the start waits for it far longer than the close
# handler waits): the host must still end with status 0, the shutdown lines
# and the proxy off, and the core must go with it.
# usage: close_during_start_test.sh HOST_BINARY WM_CLOSE_TOOL
set -euo pipefail
host=$1 closer=$2
if [ -z "${CN_CLOSE_UNDER_XVFB:-}" ]; then
  CN_CLOSE_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; remove_tree "$tmp"; }
trap cleanup EXIT
# Never touch the real settings or data of whoever runs the test.
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile
unset XDG_CURRENT_DESKTOP

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out" || true; echo "--- stderr"; tail -30 "$tmp/err" || true; exit 1; }

# The host starts the core with an empty environment: the core double's
# settings wait for it beside its config, in the data folder.
mkdir -p "$XDG_CONFIG_HOME/net.corvane.desktop"
printf 'CN_CORE_DOUBLE_LISTEN=none\nCN_CORE_DOUBLE_RECORD=%s\n' "$tmp/record" \
  > "$XDG_CONFIG_HOME/net.corvane.desktop/core_double.env"
"$host" > "$tmp/out" 2> "$tmp/err" &
pid=$!
# The record is written once the double runs: the page's start now holds the
# lock and waits for the core to serve.
for _ in $(seq 1 600); do
  [ -s "$tmp/record" ] && break
  kill -0 "$pid" 2>/dev/null || fail "host exited before the core started"
  sleep 0.1
done
[ -s "$tmp/record" ] || fail "the core double did not start within 60 s"
core=$(sed -n 's/^pid=//p' "$tmp/record")
[ -n "$core" ] || fail "no pid in the core's record"

"$closer" CorvaneNet || fail "could not send the close request"
for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "host still running 120 s after the close request"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after a close during a start"
grep -qx 'Окно закрыто. Экстренно выключаем прокси...' "$tmp/out" || fail "no close line"
mode=$(gsettings get org.gnome.system.proxy mode)
[ "$mode" != "'manual'" ] || fail "the proxy is still on after the close"
for _ in $(seq 1 600); do kill -0 "$core" 2>/dev/null || break; sleep 0.1; done
kill -0 "$core" 2>/dev/null && fail "the core outlived the host"
echo "close during a start: 1 passed, 0 failed"
