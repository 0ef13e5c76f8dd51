#!/usr/bin/env bash
# The real host under Xvfb with the smoke page, which starts a connection:
# a company proxy set before the run is back exactly after a window close,
# after SIGTERM, and after a SIGKILL followed by another run, which puts it
# back before its window shows; a second start while connected leaves the
# first one's proxy alone and brings its window forward.
# usage: proxy_custody_host_test.sh HOST_BINARY WM_CLOSE_TOOL
set -euo pipefail
host=$1 closer=$2
if [ -z "${CN_PROXY_UNDER_XVFB:-}" ]; then
  CN_PROXY_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
. "$(dirname "$0")/../support/x_windows.sh"
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; remove_tree "$tmp"; }
trap cleanup EXIT
# Never touch the real settings or data of whoever runs the test.
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile
unset XDG_CURRENT_DESKTOP

off_line='🪟 Linux: Системный прокси ВЫКЛЮЧЕН'
saved="$XDG_CONFIG_HOME/net.corvane.desktop/proxy-saved.json"
keys=("org.gnome.system.proxy mode" "org.gnome.system.proxy autoconfig-url" "org.gnome.system.proxy ignore-hosts"
      "org.gnome.system.proxy use-same-proxy" "org.gnome.system.proxy.http host" "org.gnome.system.proxy.http port"
      "org.gnome.system.proxy.https host" "org.gnome.system.proxy.https port" "org.gnome.system.proxy.ftp host"
      "org.gnome.system.proxy.ftp port" "org.gnome.system.proxy.socks host" "org.gnome.system.proxy.socks port")
snapshot() { for key in "${keys[@]}"; do echo "$key = $(gsettings get $key)"; done; }
fail() { echo "FAIL: $*"; for f in "$tmp"/out* "$tmp"/err*; do echo "--- $f"; grep -v '^$' "$f" | tail -30; done; exit 1; }

gsettings set org.gnome.system.proxy mode manual
gsettings set org.gnome.system.proxy.http host proxy.corp.example
gsettings set org.gnome.system.proxy.http port 3128
gsettings set org.gnome.system.proxy.https host proxy.corp.example
gsettings set org.gnome.system.proxy.https port 3128
gsettings set org.gnome.system.proxy ignore-hosts "['localhost', '10.0.0.0/8']"
before=$(snapshot)

# Starts the host and waits until its page has run (it connects on the way).
start_host() {
  "$host" > "$tmp/out$1" 2> "$tmp/err$1" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q 'SMOKE ' "$tmp/err$1" && break
    kill -0 "$pid" 2>/dev/null || { local status=0; wait "$pid" || status=$?; fail "run $1: host exited with status $status before its page ran"; }
    sleep 0.1
  done
  grep -q 'SMOKE ' "$tmp/err$1" || fail "the page did not run within 60 s"
  [ "$(gsettings get org.gnome.system.proxy.socks port)" = 10808 ] &&
    [ "$(gsettings get org.gnome.system.proxy.http host)" = "''" ] || fail "run $1: the proxy is not ours while connected"
}

# close_host RUN [term]: the window manager's close, or SIGTERM as at logout.
close_host() {
  if [ "${2:-}" = term ]; then
    kill -TERM "$pid"
  else
    "$closer" CorvaneNet || fail "could not send the close request"
  fi
  for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "host still running 120 s after the close request"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" = 0 ] || fail "exit status $status after close"
  tail -1 "$tmp/out$1" | grep -qx "$off_line" || fail "run $1 did not end with the switch-off line"
}

# Window close.
start_host 1
close_host 1
[ "$(snapshot)" = "$before" ] || fail "after a window close: $(diff <(echo "$before") <(snapshot))"
[ ! -e "$saved" ] || fail "saved settings left after a window close"

# SIGTERM, as a logout or shutdown sends it.
start_host 2
close_host 2 term
[ "$(snapshot)" = "$before" ] || fail "after SIGTERM: $(diff <(echo "$before") <(snapshot))"
[ ! -e "$saved" ] || fail "saved settings left after SIGTERM"

# SIGKILL while connected: ours stay until the next run, which restores the
# user's settings before its window shows (its first line), then connects
# again (and must not take ours for the user's) and is closed.
start_host 3
kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=
[ -e "$saved" ] || fail "no saved settings after the kill"
start_host 4
head -1 "$tmp/out4" | grep -qx "$off_line" || fail "run 4 did not put the user's proxy back at start"
close_host 4
[ "$(snapshot)" = "$before" ] || fail "after a kill and another run: $(diff <(echo "$before") <(snapshot))"
[ ! -e "$saved" ] || fail "saved settings left after the second run"
# A second start while connected: it leaves at once and touches nothing, and
# the first one still owns the proxy and restores the user's on its close.
# Its window, hidden as a minimised one is, comes back for the second start.
start_host 5
first=$pid
window=$(visible_window CorvaneNet) || fail "no CorvaneNet window to hide"
xdotool windowunmap --sync "$window"
shown=0; visible_windows CorvaneNet >/dev/null || shown=$?
[ "$shown" = 1 ] || fail "the window is still shown after hiding it"
# As a desktop launcher starts it: with a launch id the running window takes on.
DESKTOP_STARTUP_ID=cn-test-launch_TIME4242 "$host" > "$tmp/out6" 2> "$tmp/err6" & second=$!
for _ in $(seq 1 1200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && { kill -9 "$second"; fail "a second start did not leave within 120 s"; }
status=0; wait "$second" || status=$?
[ "$status" = 0 ] || fail "a second start ended with status $status"
grep -qx 'CorvaneNet уже запущен' "$tmp/err6" || fail "a second start did not say the program runs"
[ ! -s "$tmp/out6" ] || fail "a second start switched the proxy: $(cat "$tmp/out6")"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
[ "$(gsettings get org.gnome.system.proxy.socks port)" = 10808 ] || fail "a second start took the proxy from the running tunnel"
[ -e "$saved" ] || fail "a second start dropped the saved settings of the running tunnel"
for _ in $(seq 1 1200); do visible_windows CorvaneNet >/dev/null && break; sleep 0.1; done
visible_windows CorvaneNet >/dev/null || fail "a second start did not bring the window back"
xprop -id "$window" _NET_STARTUP_ID | grep -q '"cn-test-launch_TIME4242"' ||
  fail "the running window did not take the second start's launch id: $(xprop -id "$window" _NET_STARTUP_ID)"
close_host 5
[ "$(snapshot)" = "$before" ] || fail "after a second start and a close: $(diff <(echo "$before") <(snapshot))"
echo "proxy custody with the real host: 4 passed, 0 failed"
