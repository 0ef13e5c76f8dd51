#!/usr/bin/env bash
# The installer under Wine + Xvfb: a silent per-user install puts the program,
# the core and the loader in %LOCALAPPDATA%\Programs\CorvaneNet, a Start-menu
# shortcut and the uninstall entry with the program's version; the installed
# program reaches the no-runtime message; a silent uninstall puts back a proxy
# still pointing at our core and leaves nothing behind.
#   installer_test.sh <wine-run.sh> <setup.exe> <window_probe.exe>
set -euo pipefail
run=$1 setup=$2 probe=$3
source "$(dirname "$0")/wine_gui_support.sh"

app="$user_dir/AppData/Local/Programs/CorvaneNet"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/CorvaneNet.lnk"
data="$user_dir/AppData/Roaming/net.corvane.desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvaneNet'
proxy_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$(dirname "$0")/../../src/common/app_identity.h")
[ -n "$version" ] || fail "no version in app_identity.h"

# Wait until a condition holds (the uninstaller runs a copy of itself and
# returns at once).
wait_until() {
  local what=$1; shift
  for _ in $(seq 1 240); do "$@" && return 0; sleep 0.5; done
  fail "timed out waiting: $what"
}

echo "== silent install"
rm -rf "$app" "$data"
start=$(date +%s.%N)
"$run" "$setup" /S
echo "install took $(echo "$(date +%s.%N) - $start" | bc) s"
for f in corvanenet.exe xray.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$app/$f" ] || fail "missing $app/$f"
done
cmp -s "$app/WebView2Loader.dll" "$(dirname "$probe")/../../src/main/windows/WebView2Loader.dll" ||
  fail "installed WebView2Loader.dll differs from the build's"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "uninstall entry's version is not $version"
[ "$(reg_value "$uninstall_key" DisplayName)" = "CorvaneNet" ] || fail "uninstall entry's name"
[[ "$(reg_value "$uninstall_key" UninstallString)" == *'\AppData\Local\Programs\CorvaneNet\uninstall.exe"' ]] ||
  fail "uninstall string: $(reg_value "$uninstall_key" UninstallString)"

echo "== the installed program"
run_to_runtime_message "$app/corvanenet.exe" 350 650
[ "$program_status" = 101 ] || fail "installed program exit status $program_status, want 101"
[[ "$program_err" == "running the application failed: the WebView2 runtime is not installed: "* ]] ||
  fail "installed program's fatal line: $program_err"
"$run" "$app/xray.exe" version | grep -q '^Xray ' || fail "installed xray.exe does not run"

echo "== silent uninstall, with the proxy still pointing at our core"
reg_change add "$proxy_key" /v ProxyEnable /t REG_DWORD /d 1 /f
reg_change add "$proxy_key" /v ProxyServer /t REG_SZ /d socks=127.0.0.1:10808 /f
# Start at login left on, as the program writes it.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_change add "$run_key" /v CorvaneNet /t REG_SZ /d '"C:\CorvaneNet\corvanenet.exe" --hidden' /f
[ -n "$(reg_value "$run_key" CorvaneNet)" ] || fail "could not set the Run value"
start=$(date +%s.%N)
"$run" "$app/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; removing its entry is its
# last step.
wait_until "the uninstaller to finish" eval '! reg_query "$uninstall_key" >/dev/null'
[ ! -e "$app" ] || fail "program folder left: $app"
echo "uninstall took $(echo "$(date +%s.%N) - $start" | bc) s"
[ ! -e "$shortcut" ] || fail "shortcut left"
! reg_query "$run_key" /v CorvaneNet >/dev/null || fail "start-at-login Run value left"
[ ! -e "$data" ] || fail "data folder left: $data"
# Read once for the check; a second read in the message tells a value that
# changes later from a read that failed.
enable=$(reg_value "$proxy_key" ProxyEnable)
[ "$enable" = "0x0" ] ||
  fail "proxy still on after uninstall: ProxyEnable '$enable', read again '$(reg_value "$proxy_key" ProxyEnable)'"
echo "ok"
