#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The peer engine of bench_grid is a benchmark-only dependency: neither the engine, its tests nor
# the demo need it, so tools/deps.sh leaves it out.
if ! dpkg-query -W -f='${Status}' libirrlicht-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends libirrlicht-dev ||
    echo "libirrlicht-dev not installed: bench_grid runs without its peer side"
fi
bash "$root/tools/build.sh"
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null TALVEN_NO_MESSAGEBOX=1
for bench in "$root"/build/bench/bench_*; do
  [ -x "$bench" ] || continue
  case "$(basename "$bench")" in bench_grid | bench_grid_peer) continue ;; esac
  echo "== $(basename "$bench")"
  "$bench"
done
# Both engines in real windows on an X display of the compared size.
echo "== bench_grid"
env -u SDL_VIDEODRIVER xvfb-run -a -s '-screen 0 1280x720x24' "$root/build/bench/bench_grid"
