#!/usr/bin/env bash
# Cross-builds the Windows libraries and tests with MinGW-w64 into
# build-windows/ and runs them under Wine (headless, in a prefix of the
# build's own). Needs the packages of scripts/windows-packages.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF
cmake --build "$build" -j "$jobs"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine's services inherit the output of whatever starts them and would keep
# ctest waiting on its pipes: start the server and the prefix first, with
# output discarded, and stop them whatever happens.
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.cn-ready"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
