#!/usr/bin/env bash
# One command for a newcomer: installs what is missing, builds the program
# against the reference account service, starts the service on loopback with
# a per-user database, and runs the program. Closing the window stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"
"$root/scripts/setup.sh"

port=${CN_SERVICE_PORT:-8787}
build="$root/build-run"
cmake -S "$root" -B "$build" -G Ninja -DCN_API_BASE="http://127.0.0.1:$port/api" \
  -DCN_WEB_BASE="http://127.0.0.1:$port/" -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF \
  -DBUILD_TESTING=OFF -DCN_XRAY_PATH="$CN_XRAY_BIN"
cmake --build "$build" -j "$(nproc)"

data="${XDG_DATA_HOME:-$HOME/.local/share}/corvanenet-service"
mkdir -p "$data"
"$build/service/cn-account-service" --host 127.0.0.1 --port "$port" --db "$data/service.sqlite3" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
echo "run: account service on http://127.0.0.1:$port/api; the sign-in codes it sends appear in its log lines here"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the program under Xvfb (screen :99)"
  exec_prefix=(xvfb-run -a -s "-screen 0 1024x768x24")
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$build/src/main/corvanenet"
