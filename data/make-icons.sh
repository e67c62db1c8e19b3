#!/usr/bin/env bash
# Renders kovixpc.svg into the PNG sizes of the window icon (icons/kovixpc-N.png).
# The PNGs are committed; run this again only after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 72 80 96 128 256; do
  convert -background none -density 384 kovixpc.svg -resize "${size}x${size}" -strip "icons/kovixpc-${size}.png"
done
