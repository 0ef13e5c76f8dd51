#!/usr/bin/env bash
# Cross-builds the Windows program, libraries and tests with MinGW-w64 into
# build-windows/ and runs them under Wine (in a prefix of the build's own,
# with a virtual X display for the window tests). Needs the packages of
# scripts/windows-packages.txt and what scripts/setup-windows.sh fetches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"
build="$root/build-windows"
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

CN_WINDOWS_DEPS="$build/_deps" bash "$root/scripts/setup-windows.sh"

# The program packs the UI the main build made (scripts/test.sh builds it
# first); on a checkout without a main build, the UI is built here with the
# cross build's addresses (the configure defaults unless given).
ui_dist="$root/build/ui/dist"
if [ ! -f "$ui_dist/index.html" ]; then
  ui_dist="$build/ui/dist"
  api_base=${CN_API_BASE:-https://api.corvane.net/api}
  web_base=${CN_WEB_BASE:-https://corvane.net}
  stamp="$build/ui/ui-settings.txt"
  settings="CN_API_BASE=$api_base CN_WEB_BASE=$web_base $(cd "$root" && git rev-parse HEAD:ui 2>/dev/null)"
  if [ ! -f "$ui_dist/index.html" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$settings" ]; then
    [ -d "$root/ui/node_modules" ] || (cd "$root/ui" && npm ci --no-audit --no-fund)
    mkdir -p "$build/ui"
    (cd "$root/ui" && CN_API_BASE="$api_base" CN_WEB_BASE="$web_base" CN_UI_OUT_DIR="$ui_dist" \
      npm run --silent build -- --logLevel warn)
    echo "$settings" >"$stamp"
  fi
fi
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCN_WITH_HOST=ON -DCN_WITH_UI=OFF -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF \
  ${CN_API_BASE:+-DCN_API_BASE="$CN_API_BASE"} ${CN_WEB_BASE:+-DCN_WEB_BASE="$CN_WEB_BASE"} \
  -DCN_WINDOWS_UI_DIST="$ui_dist" -DCN_XRAY_WINDOWS_EXE="$CN_XRAY_WINDOWS_EXE"
cmake --build "$build" -j "$jobs"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# One virtual display for the prefix, for the window and installer tests.
display_fd=$(mktemp)
Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp >"$display_fd" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 600); do [ -s "$display_fd" ] && break; sleep 0.1; done
[ -s "$display_fd" ] || { echo "Xvfb did not start" >&2; exit 1; }
export CN_WINE_DISPLAY=":$(head -1 "$display_fd")" DISPLAY=":$(head -1 "$display_fd")"
rm -f "$display_fd"
# Wine's services inherit the output of whatever starts them and would keep
# ctest waiting on its pipes: start the server and the prefix first, with
# output discarded, and stop them whatever happens.
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid 2>/dev/null || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot --init </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.cn-ready"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
