#!/usr/bin/env bash
# Makes the default frame's looping background video and its poster from a
# synthetic wave pattern. The pattern's phase turns once per loop, so the
# last frame runs into the first without a jump.
set -euo pipefail
cd "$(dirname "$0")"
W=350 H=650 FPS=24 SECONDS_=6
p="2*PI*T/$SECONDS_"
# Bright wave lines drifting over a dark blue ground; sharpened crests.
v="pow(0.5+0.5*sin(Y/16+2.6*sin(X/70+$p)+1.2*sin(X/31-Y/90-2*$p)+$p)\\,5)*0.7+pow(0.5+0.5*sin(Y/41-1.8*sin(X/110-$p)-$p)\\,3)*0.3"
wave="geq=r='4+26*$v':g='14+135*$v':b='34+165*$v',gblur=sigma=1.5"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black:s=${W}x${H}:r=$FPS:d=$SECONDS_,format=rgb24,$wave" \
  -c:v libx264 -preset slow -crf 30 -pix_fmt yuv420p -profile:v main \
  -movflags +faststart -an video/waves.mp4
# The poster is the first frame, in a 96-colour palette: a third of the size.
ffmpeg -hide_banner -loglevel error -y -i video/waves.mp4 -frames:v 1 -update 1 \
  -vf "split[a][b];[a]palettegen=max_colors=96:stats_mode=single[p];[b][p]paletteuse=dither=bayer:bayer_scale=3" \
  img/waves.png
ls -l video/waves.mp4 img/waves.png
