#!/usr/bin/env bash
# The real UI in the real window under Xvfb, with the content security
# policy its HTML answers carry: it mounts and loads with no violation, and
# an inline script it did not ship is refused.
# usage: ui_policy_window_test.sh UI_WATCH_HOST WM_CLOSE_TOOL
set -euo pipefail
host=$1 closer=$2
if [ -z "${CN_UI_POLICY_UNDER_XVFB:-}" ]; then
  CN_UI_POLICY_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi
. "$(dirname "$0")/../support/remove_tree.sh"
tmp=$(mktemp -d)
trap 'remove_tree "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile

fail() { echo "FAIL: $*"; echo "--- stderr"; grep -v '^$' "$tmp/err" | tail -40 || true; exit 1; }

"$host" > "$tmp/out" 2> "$tmp/err" &
pid=$!
for _ in $(seq 1 1200); do
  grep -q 'CSP VIOLATION .*"directive":"script-src' "$tmp/err" && break
  grep -q 'CSP PROBE RAN' "$tmp/err" && break
  kill -0 "$pid" 2>/dev/null || fail "host exited before the UI was ready"
  sleep 0.1
done
grep -q 'UI READY /' "$tmp/err" || fail "the UI never mounted and loaded"
! grep -q 'CSP PROBE RAN' "$tmp/err" || fail "an inline script without its hash ran: no policy in force"
violations=$(grep -c 'CSP VIOLATION' "$tmp/err" || true)
[ "$violations" = 1 ] || fail "expected only the probe's violation, got $violations: $(grep 'CSP VIOLATION' "$tmp/err")"
grep -q 'CSP VIOLATION .*"blocked":"inline"' "$tmp/err" || fail "the one violation is not the probe's"

"$closer" CorvaneNet || fail "could not send the close request"
for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "host still running 120 s after the close request"; }
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status after close"
echo "ui policy window: 1 passed, 0 failed"
