#!/usr/bin/env bash
# The real window with the tray on a private session bus under Xvfb, the
# watcher double standing in for the panel. With close-to-tray on: a close
# request hides the window and the program keeps running; the tray's "show"
# brings it back; its connect and disconnect reach the page; its quit takes
# the close path (shutdown lines, proxy off, core gone) and exits 0. A
# hidden start stays hidden until the tray's "show", and shows the window by
# itself when the panel goes away. With close-to-tray off, a close quits.
# Without a session bus a hidden start shows the window.
# usage: tray_window_test.sh HOST_BINARY WM_CLOSE_TOOL WATCHER_DOUBLE
set -euo pipefail
host=$1 closer=$2 watcher_double=$3
if [ -z "${CN_TRAY_UNDER_BUS:-}" ]; then
  CN_TRAY_UNDER_BUS=1 exec dbus-run-session -- "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
. "$(dirname "$0")/../support/x_windows.sh"
tmp=$(mktemp -d)
pid= watcher=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  remove_tree "$tmp"
}
trap cleanup EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile
data=$XDG_CONFIG_HOME/net.corvane.desktop
mkdir -p "$data"

proxy_off='🪟 Linux: Системный прокси ВЫКЛЮЧЕН'
fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out" || true; echo "--- stderr"; tail -30 "$tmp/err" || true
  echo "--- watcher"; cat "$tmp/watcher" || true; exit 1
}
# Waits (at most 120 s, never reached by a healthy run) for a command to succeed.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 1200); do "$@" && return 0; sleep 0.1; done
  fail "$what: not within 120 s"
}
visible() { visible_windows CorvaneNet >/dev/null; }
# Only a search that completed and found nothing counts as hidden.
hidden() { local status=0; visible_windows CorvaneNet >/dev/null || status=$?; [ "$status" = 1 ]; }
alive() { kill -0 "$pid" 2>/dev/null; }
registered() { grep -q "^REGISTERED " "$tmp/watcher"; }
item_name() { sed -n 's/^REGISTERED //p' "$tmp/watcher" | tail -1; }
# A click on the tray menu's entry (ids: 1 show, 2 connect, 3 disconnect, 5 quit).
menu() {
  gdbus call --session --dest "$(item_name)" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event "$1" clicked '<"">' 0 >/dev/null
}
start_watcher() {
  : > "$tmp/watcher"
  "$watcher_double" > "$tmp/watcher" &
  watcher=$!
  wait_for "the watcher double owns its name" grep -q '^OWNED' "$tmp/watcher"
}
start_host() {
  : > "$tmp/out"; : > "$tmp/err"
  "$host" "$@" > "$tmp/out" 2> "$tmp/err" &
  pid=$!
  wait_for "the page's report" grep -q 'SMOKE ' "$tmp/err"
}
settings() { printf '%s' "$1" > "$data/settings.json"; chmod 600 "$data/settings.json"; }
# The window-close path ran: its lines, status 0, proxy off, the core gone.
closed_properly() {
  wait_for "the host's exit" bash -c "! kill -0 $pid 2>/dev/null"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" = 0 ] || fail "exit status $status"
  tail -2 "$tmp/out" > "$tmp/last"
  printf 'Окно закрыто. Экстренно выключаем прокси...\n%s\n' "$proxy_off" | cmp -s - "$tmp/last" ||
    fail "shutdown lines differ: $(cat "$tmp/last")"
  [ "$(gsettings get org.gnome.system.proxy mode)" = "'none'" ] || fail "proxy mode not 'none'"
  local core_pid state
  core_pid=$(sed -n 's/^pid=//p' "$data/core_double.record")
  state=$(ps -o stat= -p "$core_pid" || true)
  case "$state" in ""|Z*) ;; *) fail "core $core_pid still running after the host exited" ;; esac
}

# 1. Close-to-tray on, normal start.
settings '{"close_to_tray":true}'
start_watcher
start_host
wait_for "the tray registration" registered
wait_for "the window shown" visible
# The page started the core: the proxy points at it now.
[ "$(gsettings get org.gnome.system.proxy mode)" = "'manual'" ] || fail "the page's start left no proxy on"
"$closer" CorvaneNet || fail "could not send the close request"
wait_for "the window hidden by the close" hidden
alive || fail "the close ended the program"
! grep -q 'Окно закрыто' "$tmp/out" || fail "the close ran the shutdown path"
menu 1
wait_for "the window back from the tray" visible
menu 2
wait_for "tray connect reaching the page" grep -q 'TRAY tray_connect' "$tmp/err"
menu 3
wait_for "tray disconnect reaching the page" grep -q 'TRAY tray_disconnect' "$tmp/err"
"$closer" CorvaneNet || fail "could not send the close request"
wait_for "the window hidden by the second close" hidden
menu 5
closed_properly
echo "ok: close hides, show brings back, quit takes the close path"

# 2. A hidden start (the autostart entry's flag) stays hidden; the panel
# going away brings the window back, and a close then quits.
start_host --hidden
wait_for "the tray registration of the hidden start" bash -c "[ \$(grep -c '^REGISTERED ' '$tmp/watcher') -ge 2 ]"
hidden || fail "the hidden start showed the window"
menu 1
wait_for "the hidden window shown from the tray" visible
"$closer" CorvaneNet
wait_for "the window hidden again" hidden
kill "$watcher"; wait "$watcher" 2>/dev/null || true; watcher=
wait_for "the window back once the tray is gone" visible
"$closer" CorvaneNet || fail "could not send the close request"
closed_properly
echo "ok: hidden start, panel gone shows the window, close without a tray quits"

# 3. Close-to-tray off: the tray is there, and a close still quits.
settings '{"close_to_tray":false}'
start_watcher
start_host --hidden
wait_for "the tray registration" registered
wait_for "the window shown: the flag alone does not hide it" visible
"$closer" CorvaneNet || fail "could not send the close request"
closed_properly
echo "ok: close-to-tray off, a close quits"

# 4. A hidden start with no session bus at all: no tray can come, so the
# window shows.
settings '{"close_to_tray":true}'
DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" start_host --hidden
wait_for "the window shown without a bus" visible
grep -q 'no tray icon: no session bus' "$tmp/err" || fail "no word of the missing bus"
"$closer" CorvaneNet || fail "could not send the close request"
closed_properly
echo "tray window: 4 passed, 0 failed"
