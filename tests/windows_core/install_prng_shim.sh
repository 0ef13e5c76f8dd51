#!/usr/bin/env bash
# Puts the ProcessPrng shim into the test prefix's system32 (and only there).
#   install_prng_shim.sh <wine-run.sh> <bcryptprimitives.dll>
set -euo pipefail
run=$1 dll=$2
"$run" cmd /c exit 0 >/dev/null 2>&1  # the prefix exists after this
cp "$dll" "$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll"
