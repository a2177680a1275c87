#!/usr/bin/env bash
# Builds the engine with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# the script, scene-graph, scene-loader, terrain, vegetation, effects, subdivision, physics, audio
# and glTF-converter suites and the engine-level script and physics tests under them.
# Any memory error, undefined behaviour or leak fails the run. The other suites (the full shader
# variant sweep takes minutes under the sanitizers) are left to the normal build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
build="$root/build-asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEN_SANITIZE=ON \
      -DTALVEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target talven test_script test_scenegraph test_sceneio test_terrain test_main \
      test_physics test_audio test_vegetation test_effects test_subd test_gltf talven-gltf2i3d

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null TALVEN_NO_MESSAGEBOX=1
export MESA_SHADER_CACHE_DISABLE=true
# Leaks inside the system libraries we call are listed, with a reason each, in the suppression file;
# ours are fixed, never suppressed.
# Mesa unloads its EGL layer and driver when the last context goes and SDL unloads libdbus at exit:
# what their globals still pointed to would count as leaked, and their frames could not be named.
# Preloaded, they stay mapped until the leak check (ASan then does not come first).
preload=""
for library in /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so /lib/x86_64-linux-gnu/libEGL_mesa.so.0 \
               /lib/x86_64-linux-gnu/libdbus-1.so.3; do
    if [[ -f $library ]]; then preload="$preload${preload:+:}$library"; fi
done
export LD_PRELOAD="$preload"
export ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
# Only the discovered tests of the built suites exist here; the engine-level ones are picked by name.
ctest --output-on-failure -j "${TEST_JOBS:-2}" -L "^test_(script|scenegraph|sceneio|terrain|vegetation|effects|subd|physics|gltf)$" "$@"
# Frame pacing is measured in the normal build: under the sanitizers a frame costs several times as
# much, and the engine's audio and physics threads share the two cores, so the pace says nothing.
ctest --output-on-failure -j "${TEST_JOBS:-2}" -L "^test_main$" \
      -R "Engine(Script|EntityLifetime|HostileArguments|Shutdown|Require|Startup|FirstStart|Physics)|ScriptApi" \
      -E "FrameLimiter" "$@"
# The sound decoders meet malformed files here; the recordings of real output pace themselves in
# real time and stay with the normal build.
ctest --output-on-failure -j "${TEST_JOBS:-2}" -L "^test_audio$" -E "RealOutput" "$@"
