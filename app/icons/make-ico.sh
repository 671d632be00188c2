#!/usr/bin/env bash
# Makes velkast.ico, the icon of the Windows programs and their installer, from velkast.svg: the sizes
# Windows shows (16 to 64 pixels as bitmaps, 256 as PNG). The .ico is kept in the tree so that a build on
# Windows needs neither rsvg-convert (librsvg2-bin) nor icotool (icoutils); the Windows checks compare the
# icon in Velkast.exe with what this makes.
#
#   app/icons/make-ico.sh [OUTPUT]     (default: velkast.ico beside this script)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=${1:-$here/velkast.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$here/velkast.svg" -o "$work/$size.png"
done
icotool -c -o "$output" "$work"/{16,24,32,48,64}.png -r "$work/256.png"
