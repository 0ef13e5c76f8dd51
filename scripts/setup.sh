#!/usr/bin/env bash
# Installs everything the project needs on Debian 12. Safe to run again:
# it installs only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  sudo_ apt-get update -qq -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

packages=()
while read -r line; do
  line=${line%%#*}; line=$(echo "$line" | xargs)
  [ -n "$line" ] || continue
  # go and node may come with the machine rather than from Debian
  case "$line" in
    golang-go) command -v go >/dev/null && continue ;;
    nodejs) command -v node >/dev/null && continue ;;
  esac
  packages+=("$line")
done < "$root/scripts/apt-packages.txt"
apt_install "${packages[@]}"
command -v npm >/dev/null || apt_install npm

# Windows cross build and Wine, only where the Windows side is wanted.
if [ "${CN_WINDOWS:-1}" = 1 ] && [ -f "$root/scripts/windows-packages.txt" ]; then
  mapfile -t win < <(grep -v '^\s*#' "$root/scripts/windows-packages.txt" | xargs -n1)
  apt_install "${win[@]}"
  bash "$root/scripts/setup-windows.sh"
fi

# The Xray core, pinned, from the Go module proxy.
if [ ! -x "$CN_XRAY_BIN" ]; then
  echo "setup: installing the Xray core $CN_XRAY_VERSION"
  mkdir -p "$(dirname "$CN_XRAY_BIN")"
  GOBIN="$(dirname "$CN_XRAY_BIN")" go install -trimpath -buildmode=pie -ldflags='-s -w' \
    "github.com/xtls/xray-core/main@$CN_XRAY_VERSION"
  mv "$(dirname "$CN_XRAY_BIN")/main" "$CN_XRAY_BIN"
fi

# npm projects: install from their lock files.
for dir in ui tests/e2e; do
  if [ -f "$root/$dir/package.json" ]; then
    stamp="$root/$dir/node_modules/.cn-installed"
    if [ ! -f "$stamp" ] || [ "$root/$dir/package-lock.json" -nt "$stamp" ]; then
      (cd "$root/$dir" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
      touch "$stamp"
    fi
  fi
done
