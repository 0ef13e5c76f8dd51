#!/usr/bin/env bash
# The Debian package on this system: build it, check it with lintian,
# install it with apt, start the installed program under Xvfb with a private
# home, close its window as a window manager does, remove the package, and
# check that nothing of it is left. Needs root (apt).
# usage: package_test.sh BUILD_DIR WM_CLOSE_TOOL
set -euo pipefail
build=$1 closer=$2
if [ -z "${CN_PACKAGE_UNDER_XVFB:-}" ]; then
  CN_PACKAGE_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/x_windows.sh"
[ "$(id -u)" = 0 ] || fail "installing a package needs root"

tmp=$(mktemp -d)
installed=0
host_pid=
cleanup() {
  set +e
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null; fi
  if [ "$installed" = 1 ]; then DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvanenet >/dev/null 2>&1; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

dpkg-query -W -f='${Status}' corvanenet 2>/dev/null | grep -q 'install ok installed' &&
  fail "corvanenet is already installed on this machine; the test would remove it"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache CN_AUTOMATION)" = ON ]; then
  echo "== an automation build refuses to be packaged"
  rm -f "$build"/corvanenet_*.deb
  if cmake --build "$build" --target package_deb >"$tmp/refused.log" 2>&1; then
    cat "$tmp/refused.log"; fail "the automation build was packaged"
  fi
  grep -q "refused: this build is configured with CN_AUTOMATION=ON" "$tmp/refused.log" ||
    { cat "$tmp/refused.log"; fail "the refusal does not say why"; }
  ! ls "$build"/corvanenet_*.deb >/dev/null 2>&1 || fail "a package was left behind"
  # The package then comes from a release build beside it: the same
  # settings without automation, and the web UI this build made. A sibling
  # folder, so its paths relative to the checkout match and ccache serves
  # what the main build already compiled.
  release=${build%/}-package
  ui_dist=$(cache CN_UI_DIST_DIR)
  [ -f "$ui_dist/index.html" ] || fail "no built web UI at $ui_dist"
  echo "== configuring a release build in $release"
  cmake -S "$(cache CMAKE_HOME_DIRECTORY)" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" \
    -DCN_AUTOMATION=OFF -DCN_WITH_UI=OFF -DCN_WINDOWS_UI_DIST="$ui_dist" -DCN_WITH_SERVICE=OFF \
    -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF -DBUILD_TESTING=OFF \
    -DCN_API_BASE="$(cache CN_API_BASE)" -DCN_WEB_BASE="$(cache CN_WEB_BASE)" -DCN_XRAY_PATH="$(cache CN_XRAY_PATH)" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "the release build does not configure"; }
  build=$release
fi

echo "== building the package"
rm -f "$build"/corvanenet_*.deb
cmake --build "$build" --target package_deb >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(readlink -f "$(ls "$build"/corvanenet_*_amd64.deb)")
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Package Version Depends
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' | grep -v '/$' > "$tmp/files"

# What must be inside, and where.
for f in /usr/lib/corvanenet/corvanenet /usr/lib/corvanenet/xray /usr/lib/corvanenet/corvanenet-device-helper \
         /usr/share/polkit-1/actions/net.corvane.desktop.device.policy /usr/bin/corvanenet \
         /usr/share/applications/net.corvane.desktop.desktop /usr/share/metainfo/net.corvane.desktop.metainfo.xml \
         /usr/share/icons/hicolor/48x48/apps/net.corvane.desktop.png \
         /usr/share/icons/hicolor/scalable/apps/net.corvane.desktop.svg \
         /usr/share/doc/corvanenet/copyright /usr/share/doc/corvanenet/changelog.gz \
         /usr/share/man/man1/corvanenet.1.gz; do
  grep -qx "$f" "$tmp/files" || fail "$f is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libwebkit2gtk-4.1-0 libgtk-3-0 libgl1-mesa-dri gstreamer1.0-plugins-good gstreamer1.0-libav; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done
version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$(dirname "$0")/../../src/common/app_identity.h")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

echo "== lintian"
lintian --fail-on error --suppress-tags-from-file "$(dirname "$0")/lintian-explained.txt" "$deb" | tee "$tmp/lintian" ||
  fail "lintian reports errors"
echo "== appstream"
appstreamcli validate --no-net --pedantic "$(dirname "$0")/../../packaging/linux/net.corvane.desktop.metainfo.xml" ||
  fail "the AppStream metadata does not validate"
desktop-file-validate "$(dirname "$0")/../../packaging/linux/net.corvane.desktop.desktop" || fail "the desktop entry does not validate"

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get install failed"; }
installed=1
while read -r f; do [ -e "$f" ] || [ -L "$f" ] || fail "$f was not installed"; done < "$tmp/files"
[ "$(readlink -f /usr/bin/corvanenet)" = /usr/lib/corvanenet/corvanenet ] || fail "/usr/bin/corvanenet does not lead to the program"

echo "== the installed program"
home=$tmp/home
mkdir -p "$home"
( cd "$home" && env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" GSETTINGS_BACKEND=keyfile \
    /usr/bin/corvanenet >"$tmp/out" 2>"$tmp/err" ) &
host_pid=$!
window=
for _ in $(seq 1 600); do
  window=$(visible_window CorvaneNet || true)
  [ -n "$window" ] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$tmp/err"; fail "the program ended before its window appeared"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$tmp/err"; fail "no window named CorvaneNet within 60 s"; }
"$closer" CorvaneNet || fail "the close request could not be sent"
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" = 0 ] || { cat "$tmp/err"; fail "the program exited with $status"; }
grep -qx 'Окно закрыто. Экстренно выключаем прокси...' "$tmp/out" || { cat "$tmp/out"; fail "no closing line"; }
echo "closed cleanly: $(tr '\n' '|' < "$tmp/out")"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq corvanenet >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get remove failed"; }
installed=0
if dpkg-query -W -f='${Status}' corvanenet 2>/dev/null | grep -q 'installed\|config-files'; then
  fail "dpkg still knows corvanenet: $(dpkg-query -W -f='${Status}' corvanenet)"
fi
left=$(while read -r f; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done < "$tmp/files" || true)
[ -z "$left" ] || fail "left behind: $left"
[ ! -e /usr/lib/corvanenet ] || fail "/usr/lib/corvanenet is left behind"
echo "package test passed"
