#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/build.sh"
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null TALVEN_NO_MESSAGEBOX=1
for bench in "$root"/build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
