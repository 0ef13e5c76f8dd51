#!/usr/bin/env bash
# Runs a test program on the dconf GSettings backend: a session bus of its
# own (dconf's service is started on it), private XDG folders.
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "dbus-run-session missing (package dbus)" >&2; exit 1; }
[ -e /usr/lib/x86_64-linux-gnu/gio/modules/libdconfsettings.so ] ||
  { echo "dconf backend missing (package dconf-gsettings-backend)" >&2; exit 1; }
. "$(dirname "$0")/../support/remove_tree.sh"
tmp=$(mktemp -d)
# dconf's service may still be writing its database when the bus ends.
trap 'remove_tree "$tmp"' EXIT
mkdir -m 700 "$tmp/config" "$tmp/runtime"
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" GSETTINGS_BACKEND=dconf
# The bus's services (dconf) take the folders above from this environment.
dbus-run-session -- "$@"
