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
if [ -f "$ui_dist/index.html" ]; then
  # Its addresses, unless given: the program's content security policy must
  # name the API the packed page calls.
  main_setting() { sed -n "s/^$1:STRING=//p" "$root/build/CMakeCache.txt" 2>/dev/null; }
  CN_API_BASE=${CN_API_BASE:-$(main_setting CN_API_BASE)}
  CN_WEB_BASE=${CN_WEB_BASE:-$(main_setting CN_WEB_BASE)}
else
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

# The tests run in a network namespace of their own, with only loopback:
# the core's port (127.0.0.1:10808) is fixed, and another program on this
# machine holding it (another suite, a core left running) must not decide
# them. Wine opens sockets in its server, so the server starts in there too.
# One virtual display for the prefix, large enough for the 150 % window.
suite=(env CN_XVFB_SCREEN=1600x1200x24 bash "$root/tests/support/under_xvfb.sh"
  bash "$root/scripts/wine-suite.sh" "$build" "$jobs")
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' wine-suite "${suite[@]}"
else
  echo "test-windows.sh: no network namespace of its own here (unshare -n needs root): the Wine tests share this machine's ports" >&2
  "${suite[@]}"
fi
