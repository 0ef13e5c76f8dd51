#!/bin/bash
# Full-device tunnel against the system-proxy path, through the same core and
# REALITY server in the device test's namespaces: a download of SIZE_MB from
# the world's site (device mode: curl with no proxy; proxy mode: curl through
# the core's SOCKS port), and start_vpn's time to "VPN Started" in each mode,
# ROUNDS times each; medians. Needs root.
#   device_bench.sh HELPER XRAY SITE_PY HOST_DRIVER PKEXEC_DOUBLE [SIZE_MB] [ROUNDS]
set -u
HELPER_BIN=$1 XRAY_BIN=$2 SITE_PY=$3 DRIVER_BIN=$4 PKEXEC_BIN=$5 SIZE_MB=${6:-200} ROUNDS=${7:-3}
[[ $(id -u) == 0 ]] || { echo "FAIL: needs root (network namespaces)"; exit 1; }
. "$(dirname "$0")/../../tests/device/netns_world.sh"

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
BYTES=$((SIZE_MB * 1000000))
# One round in MODE: connect time (ms) and download speed (MB/s).
round() {  # round MODE NAME
  start_host "$2" on "$1" || return 1
  host_started || { echo "FAIL: $1 start: $(cat "$HOST_OUT")"; return 1; }
  grep '^took start_vpn ' "$HOST_OUT" | tail -1 | cut -d' ' -f3 >> "$WORK/connect.$1"
  local via=(); [[ $1 == proxy ]] && via=(--socks5-hostname 127.0.0.1:10808)
  inc curl -s "${via[@]}" --max-time 600 -o /dev/null -w '%{speed_download} %{size_download}\n' \
    "http://$SITE/bytes/$BYTES" > "$WORK/speed.line"
  read -r speed size < "$WORK/speed.line"
  [[ $size == "$BYTES" ]] || { echo "FAIL: $1: downloaded ${size:-nothing} of $BYTES bytes"; return 1; }
  awk -v s="$speed" 'BEGIN {printf "%.1f\n", s / 1e6}' >> "$WORK/speed.$1"
  host_says "stop_vpn {}" stop_vpn > /dev/null; host_says close; wait "$DRV" 2>/dev/null; exec {HOST_FD}>&-
  [[ -n ${HELPER:-} ]] && wait_for ended "$HELPER"
  return 0
}
for ((r = 1; r <= ROUNDS; r++)); do
  round proxy "p$r" && round device "d$r" || exit 1
done
sp=$(median < "$WORK/speed.proxy") sd=$(median < "$WORK/speed.device")
cp_=$(median < "$WORK/connect.proxy") cd_=$(median < "$WORK/connect.device")
echo "rounds (MB/s, ms): proxy $(paste -sd' ' "$WORK/speed.proxy") / $(paste -sd' ' "$WORK/connect.proxy")"
echo "rounds (MB/s, ms): device $(paste -sd' ' "$WORK/speed.device") / $(paste -sd' ' "$WORK/connect.device")"
echo "download ${SIZE_MB} MB, median of $ROUNDS: system proxy $sp MB/s, full device $sd MB/s"
awk -v d="$sd" -v p="$sp" 'BEGIN {printf "throughput device/proxy: %.2fx (goal >= 0.8x)\n", d / p}'
echo "connect, median of $ROUNDS: system proxy $cp_ ms, full device $cd_ ms"
awk -v d="$cd_" -v p="$cp_" 'BEGIN {printf "connect device/proxy: %.2fx (goal <= 1.5x)\n", d / p}'
exit $FAILED
