#!/usr/bin/env bash
# Builds the engine with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# under them the script, scene-graph, scene-loader, terrain, vegetation, effects, subdivision,
# physics, audio, glTF-converter, file (HTTP, ZIP), render and base suites, the seed replays of
# every fuzz target, and the engine-level tests of every subsystem.
# Any memory error, undefined behaviour or leak fails the run. Left to the normal build: the tests
# that measure time (frame pacing, real-time audio recordings) and the suites of the shader
# compiler, resources, input and device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
build="$root/build-asan"
suites=(script scenegraph sceneio terrain vegetation effects subd physics gltf file render base)
replays=()
for source in "$root"/tests/fuzz/*_fuzzer.cpp; do replays+=("$(basename "$source" _fuzzer.cpp)_fuzz_replay"); done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEN_SANITIZE=ON \
      -DTALVEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target talven talven-gltf2i3d test_main test_audio \
      "${suites[@]/#/test_}" "${replays[@]}"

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
step() {
    local name="$1" start=$SECONDS
    shift
    ctest --output-on-failure -j "${TEST_JOBS:-2}" "$@"
    echo "run-sanitized-tests: $name took $((SECONDS - start))s"
}
# Only the discovered tests of the built suites exist here.
labels="$(IFS='|'; echo "${suites[*]}")"
step "unit suites" -L "^test_($labels)$" "$@"
# Every seed of every fuzz target, once.
step "fuzz seed replays" -R "^fuzz_replay\." "$@"
# The engine-level tests of every subsystem, in the real executable. Frame pacing is measured in the
# normal build: under the sanitizers a frame costs several times as much, and the engine's audio and
# physics threads share the two cores, so the pace says nothing.
timed="FrameLimiter|EngineFramePacing"
step "engine-level tests" -L "^test_main$" -E "$timed" "$@"
# The sound decoders meet malformed files here; the recordings of real output pace themselves in
# real time and stay with the normal build.
step "audio suite" -L "^test_audio$" -E "RealOutput" "$@"
