#!/usr/bin/env bash
# Renders the application icon's bitmap sizes from its SVG. The PNGs are kept
# in the tree so that building needs no SVG renderer; run this after editing
# packaging/icons/hicolor/scalable/apps/org.halvane.Desktop.svg.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../packaging/icons/hicolor" && pwd)
svg="$icons/scalable/apps/org.halvane.Desktop.svg"
for size in 128 256; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$icons/${size}x${size}/apps/org.halvane.Desktop.png"
done
echo "render-icons: $(ls "$icons"/*/apps/*.png | tr '\n' ' ')"
