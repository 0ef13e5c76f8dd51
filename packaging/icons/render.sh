#!/usr/bin/env bash
# Renders corvanenet.svg to the PNG sizes the host embeds and the desktop
# file names. Run by hand after changing the picture (needs rsvg-convert,
# Debian package librsvg2-bin); the PNGs are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" corvanenet.svg -o "png/icon-$size.png"
done
