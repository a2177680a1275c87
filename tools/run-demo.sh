#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo game. Without a display it runs headless for
# a few seconds (TALVEN_DEMO_FRAMES, default 300 frames) with its log on standard output and saves
# screenshots into build/demo/screenshots/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/build.sh"

# The engine finds its data next to the executable: stage both in one folder.
stage="$root/build/demo"
rm -rf "$stage"
mkdir -p "$stage"
cp -r "$root/data/." "$stage/"
cp "$root/build/src/talven" "$stage/talven"
cd "$stage"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the demo headless."
  export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null TALVEN_NO_MESSAGEBOX=1 TALVEN_LOG_STDOUT=1
  export TALVEN_DEMO_FRAMES="${TALVEN_DEMO_FRAMES:-300}" TALVEN_DEMO_SHOTS="$stage/screenshots"
  mkdir -p "$stage/screenshots"
  export TALVEN_MAX_FRAMES="${TALVEN_MAX_FRAMES:-$((TALVEN_DEMO_FRAMES + 30))}"
fi
./talven -script demo/scripts/main.lua "$@"
if [ -d "$stage/screenshots" ]; then
  echo "Screenshots: $(ls "$stage"/screenshots/*.png 2>/dev/null | tr '\n' ' ')"
fi
