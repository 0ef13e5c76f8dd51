#!/bin/bash
# The full-device tunnel in network namespaces: a "client" namespace with a
# veth pair to a "world" namespace that holds the demo REALITY server (the
# real core), a web site that answers with the caller's address, and a DNS
# server that knows one private name. The real helper runs the real core as
# an unprivileged user (nobody) in the client namespace. The first rows drive
# the helper directly; the "host" rows run the host's tunnel layer (its
# command table and window-closed handler, as nobody) which starts the
# helper through a setuid stand-in for pkexec.
#   device_netns_test.sh HELPER XRAY SITE_PY HOST_DRIVER PKEXEC_DOUBLE
# Needs root (CI runs as root). Every wait is for a line, a socket that
# answers or a reaped process; the limits are upper bounds only.
set -u
HELPER_BIN=$1 XRAY_BIN=$2 SITE_PY=$3 DRIVER_BIN=${4:-} PKEXEC_BIN=${5:-}
[[ $(id -u) == 0 ]] || { echo "FAIL: needs root (network namespaces)"; exit 1; }
[[ -x $HELPER_BIN && -x $XRAY_BIN ]] || { echo "FAIL: helper or core missing: $HELPER_BIN $XRAY_BIN"; exit 1; }
[[ -x $DRIVER_BIN && -x $PKEXEC_BIN ]] || { echo "FAIL: host driver or pkexec double missing"; exit 1; }

. "$(dirname "$0")/netns_world.sh"

request() {  # request USER [KILL_SWITCH]
  printf 'corvanenet-device 1\naction start\nuser %s\nnode %s\nport 443\nmode device\nkill_switch %s\nlan off\nlink %s\n\n' \
    "$1" $NODE "${2:-on}" "$LINK"
}
snapshot() {
  { inc ip rule; inc ip -6 rule; inc ip route show table all; inc nft list ruleset; inc ip link; } 2>&1
}
# The links' own IPv6 link-local addresses and routes first settle.
settled() { ! inc ip -6 addr show dev c0 | grep -q tentative && inc ip -6 addr show dev c0 | grep -q fe80; }
wait_for settled || fail "c0 got no link-local address"
BASELINE=$(snapshot)
same_as_baseline() {  # what
  local now; now=$(snapshot)
  if [[ $now == "$BASELINE" ]]; then pass "$1: rules, routes, firewall and links as before"
  else fail "$1: state differs"; diff <(echo "$BASELINE") <(echo "$now"); fi
}

# The helper reads a FIFO that a "host" process (sleep) holds open; the
# test writes the requests into it. Answers go to a file.
start_helper() {  # start_helper NAME [KILL_SWITCH]
  local in="$WORK/$1.in"; ANSWERS="$WORK/$1.answers"; : > "$ANSWERS"; mkfifo "$in"
  ip netns exec "$C" env PKEXEC_UID=$USER_UID "$WORK/corvanenet-device-helper" < "$in" > "$ANSWERS" 2>> "$WORK/helper.log" &
  HELPER=$!; PIDS+=($HELPER)
  sleep infinity > "$in" & HOST=$!; PIDS+=($HOST)
  request $USER_UID "${2:-on}" > "$in"
  HOST_IN=$in
  wait_for grep -qE '^(ready|error)' "$ANSWERS"
}
core_pid() { pgrep -P "$HELPER" -x xray; }
# The address the site saw (IPv4-mapped shown as IPv4).
site_says() { local seen; seen=$(inc curl -s --max-time 60 "$@"); echo "${seen#::ffff:}"; }

# Each capture has its own file, and is ended before it is read: a tcpdump
# left running would write into the next capture's.
capture_start() {
  CAP_FILE="$WORK/cap.$((${#PIDS[@]})).pcap"
  # Not through inc(): $! must be tcpdump itself (ip netns exec execs it).
  ip netns exec "$C" tcpdump -i c0 -nn -U -w "$CAP_FILE" > /dev/null 2> "$CAP_FILE.err" & CAP=$!; PIDS+=($CAP)
  wait_for grep -q "listening on" "$CAP_FILE.err"
}
# Everything captured that is neither the core's traffic to the node nor
# ARP and the link-local IPv6 of neighbour discovery and MLD.
capture_others() {
  # Run as $(...): tcpdump is not this subshell's child, so wait for its end.
  kill -INT $CAP; wait_for ended $CAP
  # -q: one line a packet, no payload dissection (its notes are not packets).
  tcpdump -r "$CAP_FILE" -nn -q \
    "not arp and not (ip6 and (src net fe80::/10 or src ::) and (dst net fe80::/10 or dst net ff02::/16)) and not (tcp and host $NODE and port 443)" 2>/dev/null
}

# ---- row a: the tunnel ----------------------------------------------------------
capture_start || fail "tcpdump did not start"
start_helper a
grep -qx ready "$ANSWERS" || fail "a: helper did not get ready: $(cat "$ANSWERS") $(tail -5 "$WORK/helper.log")"
seen=$(site_says http://$SITE/)
# Through the tunnel the site is reached from the server's own namespace.
[[ $seen == "$SITE" ]] && pass "a: curl without proxy reaches the site through the tunnel" \
  || fail "a: the site saw '$seen', not the server's side"
seen=$(site_says http://$NAME/)
[[ $seen == "$SITE" ]] && pass "a: the private name resolves through the tunnel" || fail "a: private name: '$seen'"
# ---- row e: IPv6 ----------------------------------------------------------------
seen=$(site_says -6 "http://[$SITE6]/")
[[ $seen == "$SITE6" ]] \
  && pass "e: IPv6 goes through the tunnel (site saw $seen)" || fail "e: IPv6: the site saw '$seen'"
others=$(capture_others)
[[ -z $others ]] && pass "a/e: the client's link carried only traffic to the node" || fail "a/e: leaked: $others"

# ---- row d: privilege -----------------------------------------------------------
CORE=$(core_pid)
if [[ -n $CORE ]]; then
  uid=$(awk '/^Uid:/ {print $2,$3,$4,$5}' /proc/$CORE/status); eff=$(awk '/^CapEff:/ {print $2}' /proc/$CORE/status)
  [[ $uid == "$USER_UID $USER_UID $USER_UID $USER_UID" && $eff == 0000000000001000 ]] \
    && pass "d: the core runs as $USER_UID with CAP_NET_ADMIN only" || fail "d: core Uid '$uid' CapEff '$eff'"
else fail "d: no core under the helper"; fi

# ---- row b: kill switch -----------------------------------------------------------
capture_start || fail "tcpdump did not start"
[[ -n $CORE ]] && kill -9 "$CORE"
wait_for grep -qx "lost blocked" "$ANSWERS" || fail "b: the helper did not report the loss"
# TCP into the device is redirected to the core's loopback port: with the
# core gone, no other program may take that port (and the connections).
port=$(inc nft list table inet corvanenet | sed -n 's/.*redirect to :\([0-9]*\).*/\1/p')
taken=$(inc setpriv --reuid $USER_UID --regid $USER_UID --clear-groups /usr/bin/python3 -c "
import socket, sys
s = socket.socket()
try: s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); print('bound')
except OSError as e: print('refused', e.errno)" "${port:-0}" 2>&1)
[[ -n $port && $taken == "refused 98" ]] && pass "b: the dead core's port stays held" \
  || fail "b: port '${port:-none}' after the core died: $taken"
inc curl -s --max-time 60 -o /dev/null http://$SITE/; rc=$?
[[ $rc == 7 ]] && pass "b: with the core dead, curl cannot connect" || fail "b: curl exit $rc after the core died"
inc curl -s --max-time 60 -o /dev/null "http://[$SITE6]/"; rc=$?
[[ $rc == 7 ]] && pass "b: ...over IPv6 neither" || fail "b: IPv6 curl exit $rc after the core died"
others=$(capture_others)
[[ -z $others ]] && pass "b: nothing but the node on the link" || fail "b: leaked: $others"
kill "$HOST"; wait "$HELPER"
grep -qx stopped "$ANSWERS" || fail "b: no 'stopped' after disconnect"
[[ $(site_says http://$SITE/) == "$CLIENT" ]] && pass "b: after disconnect direct traffic works" || fail "b: direct traffic after disconnect"
same_as_baseline "b (host ended)"

# ---- row c: ways out --------------------------------------------------------------
start_helper c-term && grep -qx ready "$ANSWERS" || fail "c: start: $(cat "$ANSWERS")"
kill -TERM "$HOST"; wait "$HELPER"; same_as_baseline "c: SIGTERM of the host"
start_helper c-kill && grep -qx ready "$ANSWERS" || fail "c: start: $(cat "$ANSWERS")"
kill -KILL "$HOST"; wait "$HELPER"; same_as_baseline "c: SIGKILL of the host"
start_helper c-helper-term && grep -qx ready "$ANSWERS" || fail "c: start: $(cat "$ANSWERS")"
kill -TERM "$HELPER"; wait "$HELPER"; kill "$HOST"; same_as_baseline "c: SIGTERM of the helper"
start_helper c-helper-kill && grep -qx ready "$ANSWERS" || fail "c: start: $(cat "$ANSWERS")"
CORE=$(core_pid)
kill -KILL "$HELPER"; wait "$HELPER" 2>/dev/null; kill "$HOST"
wait_for bash -c "! kill -0 $CORE 2>/dev/null" || fail "c: the core outlived a killed helper"
[[ $(snapshot) != "$BASELINE" ]] || fail "c: a killed helper left nothing (the row would prove nothing)"
start_helper c-next && grep -qx ready "$ANSWERS" || fail "c: start after a killed helper: $(cat "$ANSWERS")"
[[ $(site_says http://$SITE/) == "$SITE" ]] && pass "c: the next start works" || fail "c: next start carries no traffic"
printf 'corvanenet-device 1\naction stop\n\n' > "$HOST_IN"; wait "$HELPER"; kill "$HOST"
grep -qx stopped "$ANSWERS" || fail "c: no 'stopped' after a stop request"
same_as_baseline "c: a stop request (after a killed helper's leftovers)"

# ---- row d: refusals --------------------------------------------------------------
refused() {  # refused WHAT EXPECTED_TEXT PKEXEC_UID REQUEST [END]
  local what=$1 expected=$2 uidenv=$3 out
  out=$(printf '%s%b' "$4" "${5-\n\n}" | inc env ${uidenv:+PKEXEC_UID=$uidenv} "$WORK/corvanenet-device-helper" 2>/dev/null); local rc=$?
  if [[ $rc == 2 && $out == "error "*"$expected"* ]]; then pass "d: refuses $what"
  else fail "d: $what: exit $rc, answer '$out'"; fi
}
refused "another user" "request is for user" $USER_UID "$(request 1000)"
refused "a start without pkexec" "not started through pkexec" "" "$(request $USER_UID)"
refused "root as the user" "never runs as root" 0 "$(request $USER_UID)"
refused "an unknown header" "unknown header" $USER_UID "$(request $USER_UID | sed 1s/1/2/)"
refused "a command as the node" "not an IP address" $USER_UID "$(request $USER_UID | sed "s/^node .*/node \$(reboot)/")"
refused "a path as the link" "link" $USER_UID "$(request $USER_UID | sed "s|^link .*|link /etc/shadow|")"
refused "an extra line" "unexpected line" $USER_UID "$(request $USER_UID | sed '$d'; printf 'config {}\n\n')"
refused "a port out of range" "port out of range" $USER_UID "$(request $USER_UID | sed 's/^port .*/port 70000/')"
refused "the host going before its request" "closed its end" $USER_UID "corvanenet-device 1" ""
same_as_baseline "d: after the refusals"

# ---- the host's rows: start_vpn -> pkexec (double) -> helper -> core --------------
# The host is gone and its helper ended: state must be as before.
after_host() {  # WHAT
  wait "$DRV" 2>/dev/null; exec {HOST_FD}>&-
  if [[ -n $HELPER ]]; then wait_for ended "$HELPER" || fail "$1: the helper outlived the host"; fi
  same_as_baseline "$1"
}

# row a through the host
capture_start || fail "tcpdump did not start"
start_host ha
host_started || fail "host a: start_vpn: $(cat "$HOST_OUT") $(tail -5 "$WORK/host.log" "$WORK/helper.log")"
status=$(host_says "vpn_status {}" vpn_status)
[[ $status == *'"mode":"device"'* && $status == *'"running":true'* ]] && pass "host a: vpn_status reports device mode" \
  || fail "host a: vpn_status $status"
[[ $(site_says http://$SITE/) == "$SITE" ]] && pass "host a: curl without proxy goes through the tunnel" \
  || fail "host a: the site did not see the server's side"
[[ $(site_says http://$NAME/) == "$SITE" ]] && pass "host a: the private name resolves" || fail "host a: private name"
others=$(capture_others)
[[ -z $others ]] && pass "host a: the client's link carried only traffic to the node" || fail "host a: leaked: $others"

# row b through the host: the core dies, the kill switch holds, the page is told
capture_start || fail "tcpdump did not start"
CORE=$(pgrep -P "$HELPER" -x xray)
[[ -n $CORE ]] && kill -9 "$CORE" || fail "host b: no core under the helper"
wait_for grep -q '^event vpn_core_lost .*"blocked":true' "$HOST_OUT" \
  && pass "host b: the page is told the core is lost and traffic blocked" || fail "host b: no blocked loss event"
inc curl -s --max-time 60 -o /dev/null http://$SITE/; rc=$?
[[ $rc == 7 ]] && pass "host b: with the core dead, curl cannot connect" || fail "host b: curl exit $rc"
others=$(capture_others)
[[ -z $others ]] && pass "host b: nothing but the node on the link" || fail "host b: leaked: $others"
status=$(host_says "vpn_status {}" vpn_status)
[[ $status == *'"blocked":true'* && $status == *'"running":true'* ]] || fail "host b: vpn_status $status"
stopped=$(host_says "stop_vpn {}" stop_vpn)
[[ $stopped == '{"ok":"VPN Stopped"}' ]] || fail "host b: stop_vpn $stopped"
wait_for ended "$HELPER" || fail "host b: the helper did not end on stop"
[[ $(site_says http://$SITE/) == "$CLIENT" ]] && pass "host b: after disconnect direct traffic works" \
  || fail "host b: direct traffic after disconnect"
same_as_baseline "host b/c: stop_vpn"
host_says close; after_host "host: the window closed after a stop"

# row c through the host: every way out
start_host hc-close; host_started || fail "host c: start: $(cat "$HOST_OUT")"
host_says close; after_host "host c: the window closed"
start_host hc-term; host_started || fail "host c: start: $(cat "$HOST_OUT")"
kill -TERM "$DRV"; after_host "host c: SIGTERM of the host"
start_host hc-kill; host_started || fail "host c: start: $(cat "$HOST_OUT")"
kill -KILL "$DRV"; after_host "host c: SIGKILL of the host"
start_host hc-helper; host_started || fail "host c: start: $(cat "$HOST_OUT")"
kill -KILL "$HELPER"
wait_for grep -q '^event vpn_core_lost .*"blocked":true' "$HOST_OUT" || fail "host c: a killed helper was not reported"
[[ $(snapshot) != "$BASELINE" ]] || fail "host c: a killed helper left nothing (the row would prove nothing)"
inc curl -s --max-time 60 -o /dev/null http://$SITE/; rc=$?
[[ $rc == 7 ]] && pass "host c: a killed helper's rules still block" || fail "host c: curl exit $rc after the helper died"
answer=$(host_says "start_vpn {\"vlessLink\":\"$LINK\"}" start_vpn)
# The first answer line is the first start's; the next start's comes second.
wait_for bash -c "[[ \$(grep -c '^answer start_vpn ' '$HOST_OUT') == 2 ]]"
grep '^answer start_vpn ' "$HOST_OUT" | tail -1 | grep -q 'VPN Started' || fail "host c: next start: $(cat "$HOST_OUT")"
HELPER=$(pgrep -P "$DRV" -f corvanenet-device-helper)
[[ $(site_says http://$SITE/) == "$SITE" ]] && pass "host c: the next start after a killed helper works" \
  || fail "host c: next start carries no traffic"
host_says "stop_vpn {}" stop_vpn > /dev/null
wait_for ended "$HELPER"
same_as_baseline "host c: stop after a killed helper and the next start"
host_says close; after_host "host c: closed after all"

exit $FAILED
