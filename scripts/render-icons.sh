#!/bin/sh
# Renders native/icons/icon.svg into the committed PNG, ICO and hicolor icons.
# Usage: scripts/render-icons.sh [output-dir [app-id]]
# Defaults: native/icons, and the app id from cmake/settings.cmake, so the
# hicolor file names follow the one place the identifier is set.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/native/icons/icon.svg"
out=${1:-"$root/native/icons"}
app_id=${2:-$(sed -n 's/^set(MURKHALLS_APP_ID "\([^"]*\)".*/\1/p' "$root/cmake/settings.cmake")}

if [ -z "$app_id" ]; then
  echo "render-icons: cannot read MURKHALLS_APP_ID from cmake/settings.cmake" >&2
  exit 1
fi
for tool in rsvg-convert icotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "render-icons: $tool not found (apt-get install librsvg2-bin icoutils)" >&2
    exit 1
  fi
done

render() { # size file
  mkdir -p "$(dirname "$2")"
  rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$src"
}

render 512 "$out/icon.png"
for size in 16 32 48 64 128 256; do
  render "$size" "$out/hicolor/${size}x${size}/apps/$app_id.png"
done
mkdir -p "$out/hicolor/scalable/apps"
cp "$src" "$out/hicolor/scalable/apps/$app_id.svg"

# Each size is drawn from the vector source, not scaled down from a bigger
# bitmap; --raw keeps the PNGs as PNGs inside the ICO instead of BMPs.
h="$out/hicolor"
icotool --create --output "$out/icon.ico" \
  --raw="$h/16x16/apps/$app_id.png" \
  --raw="$h/32x32/apps/$app_id.png" \
  --raw="$h/48x48/apps/$app_id.png"
