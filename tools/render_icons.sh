#!/usr/bin/env bash
# Renders the archive kinds' artwork (assets/icons/*.svg, our own drawings)
# into the 512 x 512 PNGs the programs embed. Run after changing an SVG and
# commit both; the build does not need the renderer (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../assets/icons"
for svg in zip 7z tar stream rar; do
  rsvg-convert --width 512 --height 512 --format png --output "$svg.png" "$svg.svg"
done
