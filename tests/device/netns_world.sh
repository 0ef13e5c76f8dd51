# The namespaces and the world of the device test and benchmark, sourced by
# both: a client namespace, a world namespace behind a veth pair with the
# REALITY server, a web site and a DNS server; LINK is the share link.
# Expects HELPER_BIN, XRAY_BIN, SITE_PY, DRIVER_BIN and PKEXEC_BIN; sets
# FAILED, PIDS and WORK, and start_host() runs the host's tunnel layer.
C=cnc$$ W=cnw$$                      # namespace names
NODE=10.231.0.1 SITE=10.231.0.80 DNS=10.231.0.53 CLIENT=10.231.0.2
NODE6=fd63:231::1 SITE6=fd63:231::80 CLIENT6=fd63:231::2
NAME=secret.corvane.test SNI=reality.test.corvane
USER_UID=65534
WORK=$(mktemp -d /tmp/cn-device.XXXXXX)
FAILED=0 PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  ip netns del "$C" 2>/dev/null; ip netns del "$W" 2>/dev/null
  rm -rf "/etc/netns/$C" "$WORK"
  [[ -n ${TUN_MODE:-} ]] && chmod "$TUN_MODE" /dev/net/tun
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; FAILED=1; }
pass() { echo "ok: $*"; }
inc() { ip netns exec "$C" "$@"; }
inw() { ip netns exec "$W" "$@"; }
# Waits for a condition command; 120 s is an upper bound only.
wait_for() { local i; for ((i = 0; i < 2400; i++)); do "$@" && return 0; sleep 0.05; done; return 1; }

# The core opens /dev/net/tun as the user: Debian's udev makes it 0666, a
# bare container may not have.
if [[ $(stat -c %a /dev/net/tun) != 666 ]]; then TUN_MODE=$(stat -c %a /dev/net/tun); chmod 666 /dev/net/tun; fi

# ---- the namespaces --------------------------------------------------------
mkdir -p "/etc/netns/$C"
echo "nameserver $DNS" > "/etc/netns/$C/resolv.conf"   # ip netns exec mounts it over /etc/resolv.conf
ip netns add "$C" && ip netns add "$W" || { echo "FAIL: ip netns add"; exit 1; }
ip -n "$C" link set lo up; ip -n "$W" link set lo up
ip link add c0 netns "$C" type veth peer name w0 netns "$W"
ip -n "$W" addr add $NODE/24 dev w0
for a in $SITE $DNS; do ip -n "$W" addr add $a/32 dev w0; done
ip -n "$W" addr add $NODE6/64 dev w0 nodad; ip -n "$W" addr add $SITE6/128 dev w0 nodad
ip -n "$C" addr add $CLIENT/24 dev c0; ip -n "$C" addr add $CLIENT6/64 dev c0 nodad
ip -n "$W" link set w0 up; ip -n "$C" link set c0 up
ip -n "$C" route add default via $NODE; ip -n "$C" -6 route add default via $NODE6

# ---- the world: site, DNS, REALITY server ----------------------------------
# Not through inw(): $! must be the server itself (ip netns exec execs it),
# or the clean-up would leave it running.
cp "$HELPER_BIN" "$WORK/corvanenet-device-helper"; cp "$XRAY_BIN" "$WORK/xray"; chmod 755 "$WORK" "$WORK/xray"
ip netns exec "$W" python3 "$SITE_PY" 80 > "$WORK/site.out" 2>&1 & PIDS+=($!)
ip netns exec "$W" dnsmasq -k --no-resolv --no-hosts --bind-interfaces --listen-address=$DNS --except-interface=lo \
  --address=/$NAME/$SITE --pid-file= --user=root --log-facility=- > "$WORK/dns.out" 2>&1 & PIDS+=($!)
keys=$("$XRAY_BIN" x25519); ID=$("$XRAY_BIN" uuid)
PRIV=$(sed -n 's/^Private *[Kk]ey: *//p' <<<"$keys")
PUB=$(sed -nE 's/^(Public *[Kk]ey|Password( \(PublicKey\))?): *//p' <<<"$keys")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=$SNI \
  -addext subjectAltName=DNS:$SNI -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
ip netns exec "$W" openssl s_server -quiet -www -tls1_3 -accept 127.0.0.1:8443 -cert "$WORK/cert.pem" -key "$WORK/key.pem" \
  > /dev/null 2>&1 & PIDS+=($!)
cat > "$WORK/server.json" <<JSON
{"log":{"loglevel":"warning"},"inbounds":[{"listen":"0.0.0.0","port":443,"protocol":"vless",
"settings":{"clients":[{"id":"$ID","flow":"xtls-rprx-vision"}],"decryption":"none"},
"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"show":false,"target":"127.0.0.1:8443",
"xver":0,"serverNames":["$SNI"],"privateKey":"$PRIV","shortIds":["0123abcd"]}}}],
"outbounds":[{"protocol":"freedom"}]}
JSON
ip netns exec "$W" "$XRAY_BIN" run -c "$WORK/server.json" > "$WORK/server.out" 2>&1 & PIDS+=($!)
LINK="vless://$ID@$NODE:443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=$SNI&fp=chrome&pbk=$PUB&sid=0123abcd&type=tcp#ns"
tcp_open() { inw bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null; }
wait_for tcp_open $NODE 443 && wait_for tcp_open 127.0.0.1 8443 && wait_for tcp_open $SITE 80 \
  && wait_for grep -q "started, version" "$WORK/dns.out" || { fail "the world did not come up"; exit 1; }

# ---- the host: its tunnel layer as nobody, pkexec as a setuid double ---------
cp "$DRIVER_BIN" "$WORK/host-driver"; cp "$PKEXEC_BIN" "$WORK/pkexec"
chown root:root "$WORK/pkexec"; chmod 4755 "$WORK/pkexec"
HOME_DIR="$WORK/home"; mkdir -p "$HOME_DIR"; chown $USER_UID "$HOME_DIR"
# A process that ended, reaped or not (a killed host's helper waits for init).
ended() { [[ ! -e /proc/$1 ]] || grep -q '^State:.*Z' "/proc/$1/status"; }
# start_host NAME [KILL_SWITCH] [MODE]: the host as nobody, then start_vpn
# (device mode unless MODE says proxy).
start_host() {
  local in="$WORK/$1.hin"; HOST_OUT="$WORK/$1.hout"; : > "$HOST_OUT"; mkfifo "$in"
  # Not through inc(): $! must be the host itself (ip, setpriv and env exec).
  ip netns exec "$C" setpriv --reuid $USER_UID --regid $USER_UID --clear-groups env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" \
    XDG_CONFIG_HOME="$HOME_DIR/config" GSETTINGS_BACKEND=keyfile \
    "$WORK/host-driver" "$WORK" "$HOME_DIR/data" "$WORK/pkexec" < "$in" > "$HOST_OUT" 2>> "$WORK/host.log" &
  DRV=$!; PIDS+=($DRV)
  exec {HOST_FD}> "$in"
  host_says "mode ${3:-device} ${2:-on}" && host_says "start_vpn {\"vlessLink\":\"$LINK\",\"nodeId\":9}" start_vpn > /dev/null
  HELPER=$(pgrep -P "$DRV" -f corvanenet-device-helper)
  [[ -n $HELPER || ${3:-device} != device ]] || fail "$1: no helper under the host"
}
# host_says LINE [COMMAND]: sends a line, waits for the command's answer.
host_says() {
  echo "$1" >&$HOST_FD
  [[ -z ${2:-} ]] && return 0
  wait_for grep -q "^answer $2 " "$HOST_OUT" && grep "^answer $2 " "$HOST_OUT" | tail -1 | cut -d' ' -f3-
}
host_started() { grep -q '^answer start_vpn {"ok":"VPN Started"}' "$HOST_OUT"; }
