#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/build.sh"
# Tests run the engine headless: no window system, no audio hardware, no modal boxes.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null TALVEN_NO_MESSAGEBOX=1
export MESA_SHADER_CACHE_DISABLE=true
cd "$root/build"
ctest --output-on-failure -j "${TEST_JOBS:-2}" "$@"
