#!/usr/bin/env bash
# One command for a newcomer: installs what is missing, builds the program
# against the reference account service, starts demo servers and the service
# on loopback with a per-user database, and runs the program. Closing the
# window stops them all.
#
# For the test that drives this run headless: CN_RUN_BUILD=<build folder>
# uses a program already built there, and CN_RUN_WINDOW=0 starts everything
# but the window and waits for SIGTERM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

port=${CN_SERVICE_PORT:-8787}
if [ -n "${CN_RUN_BUILD:-}" ]; then
  build=$CN_RUN_BUILD
else
  "$root/scripts/setup.sh"
  build="$root/build-run"
  cmake -S "$root" -B "$build" -G Ninja -DCN_API_BASE="http://127.0.0.1:$port/api" \
    -DCN_WEB_BASE="http://127.0.0.1:$port/" -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF \
    -DBUILD_TESTING=OFF -DCN_XRAY_PATH="$CN_XRAY_BIN"
  cmake --build "$build" -j "$(nproc)"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/corvanenet-service"
mkdir -p "$data"
chmod 700 "$data"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

# Demo servers first: they write the nodes file the service stores on its
# first start.
log="$data/demo-servers.log"
node "$root/tools/demo/demo-servers.mjs" --xray "$CN_XRAY_BIN" --dir "$data" > "$log" 2>&1 &
demo=$!
pids+=($demo)
for _ in $(seq 1 300); do
  grep -q '^demo: ready$' "$log" && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
sed 's/^/run: /' "$log"
grep -q '^demo: ready$' "$log" || { echo "run: the demo servers did not start" >&2; exit 1; }
client_id=$(sed -n 's/^demo: client id //p' "$log")

"$build/service/cn-account-service" --host 127.0.0.1 --port "$port" --db "$data/demo.sqlite3" \
  --nodes "$data/demo-nodes.json" --demo-client-id "$client_id" &
pids+=($!)
echo "run: account service on http://127.0.0.1:$port/api; the sign-in codes it sends appear in its log lines here"

if [ "${CN_RUN_WINDOW:-1}" = 0 ]; then
  echo "run: ready"
  wait "${pids[@]}"
  exit 0
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the program on a virtual display (Xvfb)"
  exec_prefix=(bash "$root/tests/support/under_xvfb.sh")
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$build/src/main/corvanenet"
