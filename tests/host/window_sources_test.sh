#!/usr/bin/env bash
# Where a start_vpn call may come from, in the real window under Xvfb. The
# fixture page (no content security policy, so frames load) makes one frame
# per source: a cross-origin page, a data: page, a blob: page, and a foreign
# page that navigates itself to app://localhost; then it sends the window
# itself to a foreign page, and offers a link to an outside page.
# - Without the navigation policy (a test host): every source reaches the
#   host and is refused with the grant's text; no core is started.
# - With it (the shipped setting): nothing foreign loads, the window stays on
#   the app, no core is started, and the user's click on the link opens it
#   through the desktop's default handler (a recording test double).
# usage: window_sources_test.sh POLICY_HOST OPEN_HOST WM_CLOSE_TOOL
set -euo pipefail
policy_host=$1 open_host=$2 closer=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${CN_SOURCES_UNDER_XVFB:-}" ]; then
  CN_SOURCES_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
. "$(dirname "$0")/../support/x_windows.sh"
tmp=$(mktemp -d)
site=
cleanup() { [ -n "$site" ] && kill "$site" 2>/dev/null; remove_tree "$tmp"; }
trap cleanup EXIT
export CN_TEST_PAGE=sources GSETTINGS_BACKEND=keyfile

node "$here/foreign_site.js" 27232 "$tmp/site.log" &
site=$!
for _ in $(seq 1 1200); do grep -q LISTENING "$tmp/site.log" 2>/dev/null && break; sleep 0.1; done
grep -q LISTENING "$tmp/site.log" || { echo "FAIL: the foreign site never listened"; exit 1; }

fail() { echo "FAIL: $*"; echo "--- site"; cat "$tmp/site.log"; echo "--- stderr"; grep -v '^$' "$tmp/err" | tail -40 || true; exit 1; }

# A fresh user for each run: its own settings, data and default browser.
fresh_home() {
  local home=$tmp/home-$1
  mkdir -p "$home/config" "$home/data/applications"
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  # Test double of a web browser: it only records the address it was given.
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$tmp/opened" > "$home/browser"
  chmod +x "$home/browser"
  printf '[Desktop Entry]\nType=Application\nName=Recording browser (test double)\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
    "$home/browser" > "$home/data/applications/cn-recording-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=cn-recording-browser.desktop\nx-scheme-handler/https=cn-recording-browser.desktop\n' \
    > "$home/config/mimeapps.list"
}

start_host() {
  : > "$tmp/out"; : > "$tmp/err"; : > "$tmp/site.log"; : > "$tmp/opened"
  "$1" > "$tmp/out" 2> "$tmp/err" &
  pid=$!
}

wait_for() {  # wait_for PATTERN FILE SECONDS
  for _ in $(seq 1 $(($3 * 10))); do
    grep -q -- "$1" "$2" && return 0
    kill -0 "$pid" 2>/dev/null || fail "host exited while waiting for $1"
    sleep 0.1
  done
  fail "no '$1' within $3 s"
}

close_host() {
  "$closer" CorvaneNet || fail "could not send the close request"
  for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "host still running 120 s after the close request"; }
  local status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after close"
  [ ! -e "$XDG_CONFIG_HOME/net.corvane.desktop/core_double.record" ] || fail "a core was started"
  [ ! -e "$XDG_CONFIG_HOME/net.corvane.desktop/config.json" ] || fail "a core was configured"
}

# 1. The bridge alone: each source gets the grant's refusal.
fresh_home open
start_host "$open_host"
wait_for 'ROW foreign-top ' "$tmp/err" 120
for row in cross-origin data blob foreign-to-app; do wait_for "ROW $row " "$tmp/err" 60; done
sed -n 's/.*CONSOLE LOG ROW //p' "$tmp/err" > "$tmp/rows"
node - "$tmp/rows" <<'JS' || fail "a source was not refused as expected"
const assert = require('assert/strict');
const rows = Object.fromEntries(require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\n')
  .map((line) => { const at = line.indexOf(' '); return [line.slice(0, at), JSON.parse(line.slice(at + 1))]; }));
const table = [
  // row, the origin the frame has
  ['cross-origin', 'http://127.0.0.2:27232'],
  ['data', 'null'],
  ['blob', 'app://localhost'],
  ['foreign-to-app', 'app://localhost'],
  ['foreign-top', 'http://127.0.0.2:27232'],
];
for (const [row, origin] of table) {
  const r = rows[row];
  assert.ok(r, `no report from ${row}`);
  assert.equal(r.origin, origin, row);
  assert.equal(r.ok, undefined, `${row} was answered ${JSON.stringify(r.ok)}`);
  assert.equal(r.err, 'Command start_vpn not allowed by ACL', row);
  assert.equal(r.channelInPage, 'undefined', `${row} sees the channel`);
}
// A page of another origin cannot reach the app's document to post there.
assert.equal(rows['cross-origin'].parentDocument, 'SecurityError');
JS
close_host

# 2. The navigation policy: nothing foreign loads or runs.
fresh_home policy
start_host "$policy_host"
wait_for 'LINK READY' "$tmp/err" 120
grep -q 'FRAMES SETTLED' "$tmp/err" || fail "the frames never settled"
! grep -q 'CONSOLE LOG ROW ' "$tmp/err" || fail "foreign content ran: $(grep 'CONSOLE LOG ROW ' "$tmp/err")"
for path in /frame.html /to-app.html /top.html; do
  ! grep -qx "$path" "$tmp/site.log" || fail "the window loaded $path"
done

# A user's click on the outside link: opened outside, the window stays.
position=$(window_position CorvaneNet) || fail "no visible window to click in"
read -r wx wy <<< "$position"
xdotool mousemove $((wx + 175)) $((wy + 325)) click 1
for _ in $(seq 1 1200); do [ -s "$tmp/opened" ] && break; sleep 0.1; done
[ "$(cat "$tmp/opened")" = "http://127.0.0.2:27232/outside.html" ] || fail "opened outside: '$(cat "$tmp/opened")'"
ticks=$(grep -c 'CONSOLE LOG ALIVE' "$tmp/err" || true)
wait_for "ALIVE $((ticks + 2))" "$tmp/err" 120
! grep -qx /outside.html "$tmp/site.log" || fail "the window itself loaded the outside page"
close_host

echo "window sources: 2 passed, 0 failed"
