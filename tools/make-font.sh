#!/usr/bin/env bash
# Regenerates data/shared/font/sansSerif.png and the built-in font src/render/EmbeddedFont.inc from
# DejaVu Sans (Debian package fonts-dejavu-core). Run after changing tools/fontgen/make_font.cpp.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/deps.sh"
mkdir -p "$root/build/tools"
g++ -std=c++20 -O2 -Wall -Wextra -o "$root/build/tools/make_font" "$root/tools/fontgen/make_font.cpp" -lm
fonts=/usr/share/fonts/truetype/dejavu
"$root/build/tools/make_font" "$fonts/DejaVuSans.ttf" "$fonts/DejaVuSans-Bold.ttf" \
  "$root/data/shared/font/sansSerif.png" "$root/src/render/EmbeddedFont.inc"
echo "wrote data/shared/font/sansSerif.png and src/render/EmbeddedFont.inc"
