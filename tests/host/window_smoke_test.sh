#!/usr/bin/env bash
# The real window under Xvfb: the host starts, serves its page from the
# packed bundle, the page calls commands through the bridge and gets an event
# from the host, and each way out (a close request, SIGTERM, SIGHUP, SIGINT)
# ends the process with the shutdown lines, status 0 and the proxy off. One
# run per way out, which also shows local storage kept across runs.
# usage: window_smoke_test.sh HOST_BINARY WM_CLOSE_TOOL
set -euo pipefail
host=$1 closer=$2
if [ -z "${CN_SMOKE_UNDER_XVFB:-}" ]; then
  CN_SMOKE_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
. "$(dirname "$0")/../support/x_windows.sh"
tmp=$(mktemp -d)
listener=
cleanup() { [ -n "$listener" ] && kill "$listener" 2>/dev/null; remove_tree "$tmp"; }
trap cleanup EXIT
# Never touch the real settings or data of whoever runs the test.
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile

# A loopback listener for ping_server (the page's port).
node -e 'require("net").createServer((s) => s.destroy()).listen(27231, "127.0.0.2")' &
listener=$!
for _ in $(seq 1 1200); do (exec 3<>/dev/tcp/127.0.0.2/27231) 2>/dev/null && break; sleep 0.1; done
(exec 3<>/dev/tcp/127.0.0.2/27231) 2>/dev/null || { echo "FAIL: the ping listener never listened"; exit 1; }

proxy_off='🪟 Linux: Системный прокси ВЫКЛЮЧЕН'
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out" || true; echo "--- stderr"; tail -30 "$tmp/err" || true; exit 1; }

run_once() {
  local expected_runs=$1 way_out=$2
  : > "$tmp/out"; : > "$tmp/err"
  # The storage folder of a first run is made under the usual umask.
  (umask 022; exec "$host" > "$tmp/out" 2> "$tmp/err") &
  local pid=$!
  for _ in $(seq 1 600); do
    grep -q 'SMOKE ' "$tmp/err" && break
    kill -0 "$pid" 2>/dev/null || fail "host exited before the page reported"
    sleep 0.1
  done
  grep -q 'SMOKE ' "$tmp/err" || { kill "$pid"; fail "no report from the page within 60 s"; }

  # WebKit writes the page's console to standard error.
  sed -n 's/.*CONSOLE LOG SMOKE //p' "$tmp/err" | head -1 > "$tmp/report.json"
  node - "$tmp/report.json" "$expected_runs" <<'JS' || fail "unexpected bridge results"
const assert = require('assert/strict');
const r = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const expectErr = (res, text) => { assert.equal(res.err, text); assert.equal(res.type, 'string'); };
assert.equal(r.runs, Number(process.argv[3]), 'local storage kept across runs');
assert.equal(r.path, 'app://localhost/');
assert.deepEqual(r.version, { ok: '0.1.0' });
assert.deepEqual(r.name, { ok: 'CorvaneNet' });
assert.deepEqual(r.title, { ok: 'CorvaneNet' });
assert.deepEqual(r.innerSize, { ok: { width: 350, height: 650 } });
assert.deepEqual(r.resizable, { ok: false });
assert.deepEqual(r.decorated, { ok: true });
assert.ok(Number.isInteger(r.ping.ok) && r.ping.ok >= 1, 'ping_server answers a whole number: ' + JSON.stringify(r.ping));
expectErr(r.refused, 'Command window.set_size not allowed by ACL');
expectErr(r.closeRefused, 'Command window.close not allowed by ACL');
expectErr(r.unknown, 'Command window.teleport not found');
expectErr(r.badPort, 'invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 70000');
expectErr(r.missingLink, 'invalid args `vlessLink` for command `start_vpn`: missing required key `vlessLink`');
expectErr(r.fileUrl, 'Not allowed to open url file:///etc/passwd');
assert.deepEqual(r.stop, { ok: 'Already stopped' });
assert.deepEqual(r.start, { ok: 'VPN Started' });
assert.equal(r.routeType, 'text/html');
assert.equal(r.jsType, 'text/javascript');
assert.deepEqual(r.encoded, { served: 'data' });
assert.equal(r.channelInPage, 'undefined', 'the message channel is out of the page\'s reach');
assert.deepEqual(r.event, { sent: { ok: null }, payload: { n: 1, text: 'Соединение потеряно' }, unsubscribedCalls: 0 });
JS
  # The web view's storage (the access token lives there) is the user's own.
  local storage=$XDG_CONFIG_HOME/net.corvane.desktop/webview
  [ "$(stat -c %a "$storage")" = 700 ] || fail "web view storage folder has mode $(stat -c %a "$storage"), not 700"

  # A press on the page starts a window move that follows the pointer (GTK
  # moves the window itself when no window manager does).
  position() { window_position CorvaneNet; }
  local before after
  before=$(position)
  xdotool mousemove 500 300 mousedown 1
  for _ in $(seq 1 1200); do grep -q 'DRAG ' "$tmp/err" && break; sleep 0.1; done
  grep -q 'DRAG {"ok":null}' "$tmp/err" || fail "start_dragging did not answer: $(grep DRAG "$tmp/err")"
  xdotool mousemove 530 320 sleep 0.2 mousemove 560 340 sleep 0.3 mouseup 1
  read -r bx by <<< "$before"
  local expected="$((bx + 60)) $((by + 40))"
  for _ in $(seq 1 1200); do after=$(position); [ "$after" = "$expected" ] && break; sleep 0.1; done
  [ "$after" = "$expected" ] || fail "window moved from $before to $after, expected +60 +40"

  # The page asked for an answer and an event due 3 s after the press: both
  # come once the window is gone, and must be dropped without harm.
  case "$way_out" in
    close) "$closer" CorvaneNet || fail "could not send the close request" ;;
    SIG*) kill -s "${way_out#SIG}" "$pid" ;;
  esac
  local status=0
  for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "host still running 120 s after the close request"; }
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after $way_out"
  ! grep -q 'LATE ANSWER' "$tmp/err" || fail "an answer reached a page after the window was gone"
  # The shutdown line, then the proxy switched off.
  tail -2 "$tmp/out" > "$tmp/last"
  printf 'Окно закрыто. Экстренно выключаем прокси...\n%s\n' "$proxy_off" | cmp -s - "$tmp/last" ||
    fail "shutdown lines differ: $(cat "$tmp/last")"
  # The core the page started must not outlive the host.
  local core_pid
  core_pid=$(sed -n 's/^pid=//p' "$XDG_CONFIG_HOME/net.corvane.desktop/core_double.record")
  local state
  state=$(ps -o stat= -p "$core_pid" || true)
  case "$state" in ""|Z*) ;; *) fail "core $core_pid still running after the host exited" ;; esac
  [ "$(gsettings get org.gnome.system.proxy mode)" = "'none'" ] || fail "proxy mode not 'none'"
}

run=0
for way_out in close SIGTERM SIGHUP SIGINT; do
  run=$((run + 1))
  run_once "$run" "$way_out"
done
echo "window smoke: $run passed, 0 failed"
