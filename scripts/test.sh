#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs ctest on the
# main build, the sanitizer build of the pure logic, and the Windows build
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"
"$root/scripts/setup.sh"

jobs=$(nproc)
status=0

echo "== main build"
cmake -S "$root" -B "$root/build" -G Ninja \
  -DCN_API_BASE=http://127.0.0.1:8787/api -DCN_WEB_BASE=http://127.0.0.1:8787/ \
  -DCN_AUTOMATION=ON -DCN_XRAY_PATH="$CN_XRAY_BIN"
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

echo "== sanitizer build (pure logic)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCN_SANITIZE=ON \
  -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF \
  -DCN_XRAY_PATH="$CN_XRAY_BIN"
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L pure --timeout 600) || status=1

if [ -x "$root/scripts/test-windows.sh" ]; then
  echo "== Windows build under Wine"
  "$root/scripts/test-windows.sh" || status=1
fi
exit $status
