#!/usr/bin/env bash
# Renders the shield (ui/logo_kr.svg) into the application icon at the sizes
# desktops ask for: data/icons/hicolor/<size>x<size>/apps/kr-veltrio-agent.png.
# The PNGs are committed, so building and installing need no renderer; run
# this only after changing the SVG. Needs rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."

for size in 16 22 24 32 48 64 128 256 512; do
    folder=data/icons/hicolor/${size}x${size}/apps
    mkdir -p "$folder"
    rsvg-convert -w "$size" -h "$size" -f png ui/logo_kr.svg -o "$folder/kr-veltrio-agent.png"
done
