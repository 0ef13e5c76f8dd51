# Shared settings of the project's scripts (sourced, not run).
export CN_XRAY_VERSION=v1.260327.0
export CN_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/corvanenet"
# Built as a stripped position-independent executable, as Debian ships
# programs (the package carries it).
export CN_XRAY_BIN="$CN_CACHE/xray-$CN_XRAY_VERSION-pie/xray"
export PATH="/usr/local/go/bin:$PATH"
export CN_XRAY_WINDOWS_EXE="$CN_CACHE/xray-$CN_XRAY_VERSION/windows/xray.exe"
export CN_WEBVIEW2_CRATE_VERSION=0.39.1
