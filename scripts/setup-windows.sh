#!/usr/bin/env bash
# Fetches what the Windows build needs beyond Debian's packages, pinned:
#  - the real Xray core cross-built for windows/amd64 (into the cache);
#  - the crate webview2-com-sys (Microsoft's WebView2Loader.dll and the
#    bindings our COM declarations are checked against), with cargo, into
#    build-windows/_deps (never into the source tree);
#  - Debian's Brotli sources (no MinGW Brotli in Debian), into the same place.
# Safe to run again: it fetches only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"
# cargo from rustup when it is not on PATH already.
export PATH="$PATH:$HOME/.cargo/bin"
command -v cargo >/dev/null || { echo "setup: cargo is needed to fetch webview2-com-sys (https://rustup.rs)" >&2; exit 1; }
deps="${CN_WINDOWS_DEPS:-$root/build-windows/_deps}"
mkdir -p "$deps"

# The core for Windows. GOBIN cannot be set for a cross build: go install
# puts it under $GOPATH/bin/windows_amd64.
if [ ! -f "$CN_XRAY_WINDOWS_EXE" ]; then
  echo "setup: cross-building the Xray core $CN_XRAY_VERSION for Windows"
  gopath=$(mktemp -d)
  GOOS=windows GOARCH=amd64 CGO_ENABLED=0 GOPATH="$gopath" \
    GOMODCACHE="$(go env GOMODCACHE)" GOFLAGS=-modcacherw \
    go install "github.com/xtls/xray-core/main@$CN_XRAY_VERSION"
  mkdir -p "$(dirname "$CN_XRAY_WINDOWS_EXE")"
  mv "$gopath/bin/windows_amd64/main.exe" "$CN_XRAY_WINDOWS_EXE"
  rm -rf "$gopath"
fi

# webview2-com-sys at the pinned version, through a throwaway Cargo project.
crate="$deps/webview2-com-sys"
if [ ! -f "$crate/src/bindings.rs" ]; then
  echo "setup: fetching webview2-com-sys $CN_WEBVIEW2_CRATE_VERSION"
  project="$deps/webview2-fetch"
  mkdir -p "$project/src"
  cat >"$project/Cargo.toml" <<TOML
[package]
name = "webview2-fetch"
version = "0.0.0"
edition = "2021"
[dependencies]
webview2-com-sys = "=$CN_WEBVIEW2_CRATE_VERSION"
TOML
  : >"$project/src/lib.rs"
  CARGO_HOME="$deps/cargo-home" cargo fetch --manifest-path "$project/Cargo.toml" -q
  found=$(ls -d "$deps"/cargo-home/registry/src/*/"webview2-com-sys-$CN_WEBVIEW2_CRATE_VERSION" | head -1)
  rm -rf "$crate"
  cp -r "$found" "$crate"
fi

# Brotli 1.0.9 sources from Debian, through a private apt configuration so the
# machine's own sources stay as they are.
brotli="$deps/brotli"
if [ ! -f "$brotli/c/include/brotli/decode.h" ]; then
  echo "setup: fetching Debian's Brotli sources"
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/download"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
  opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$apt_dir/lists" -o Debug::NoLocking=1)
  apt-get "${opts[@]}" update -qq
  (cd "$apt_dir/download" && apt-get "${opts[@]}" source --download-only -qq brotli=1.0.9-2)
  rm -rf "$brotli" && mkdir -p "$brotli"
  tar -xf "$apt_dir"/download/brotli_1.0.9.orig.tar.* -C "$brotli" --strip-components=1
fi
