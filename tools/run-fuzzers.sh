#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a fixed time on its seeds.
# Any crash, failed check, leak, timeout, memory blow-up or sanitizer report fails the run; the
# input that caused it is kept in build-fuzz/fuzz-artifacts/ and printed.
#
#   FUZZ_SECONDS=60   seconds per target (default 60)
#   bash tools/run-fuzzers.sh [target...]   only these targets (names without "_fuzzer")
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/deps.sh" fuzz
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"

# Every <name>_fuzzer.cpp is a target; new ones are picked up here without further ado.
if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for source in "$root"/tests/fuzz/*_fuzzer.cpp; do
        name="$(basename "$source" _fuzzer.cpp)"
        targets+=("$name")
    done
fi

# The libraries are instrumented too (fuzzer-no-link), so coverage guides the fuzzing through
# them; only the fuzz targets and what they link are built.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
      -DTALVEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}"

artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/fuzz/ubsan.supp"

failed=()
for name in "${targets[@]}"; do
    # Seeds in <name>_corpus/, the dictionary in <name>.dict when there is one; the options as
    # tests/fuzz/README.md gives them.
    base="$name"
    seeds=()
    max_len=8192
    case "$name" in
        i3d_loader) base=i3d; seeds=("$root/tests/sceneio/scenes"); max_len=65536 ;;
        image | sound) max_len=16384 ;;
        http_response) max_len=4096 ;;
    esac
    seeds=("$root/tests/fuzz/${base}_corpus" "${seeds[@]}")
    # A single input that runs longer than this is a hang (a large accepted image takes seconds to
    # decode under the sanitizers).
    options=(-max_len=$max_len -timeout=30)
    if [[ -f "$root/tests/fuzz/$base.dict" ]]; then options+=("-dict=$root/tests/fuzz/$base.dict"); fi
    for folder in "${seeds[@]}"; do
        if [[ ! -d $folder ]]; then echo "run-fuzzers: no seed folder $folder" >&2; exit 1; fi
    done
    # New inputs go to a scratch folder; the seed folders after it are only read.
    mkdir -p "$scratch/$name"
    echo "=== $name: ${seconds}s"
    start=$SECONDS
    status=0
    (cd "$scratch" && "$build/tests/${name}_fuzzer" "$scratch/$name" "${seeds[@]}" "${options[@]}" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        >"$scratch/$name.log" 2>&1) || status=$?
    # The statistics and anything reported; the full log only when the target failed.
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done |INFO: seed corpus)" "$scratch/$name.log" || true
    found=("$artifacts/$name-"*)
    if [[ $status -ne 0 || -e ${found[0]} ]]; then
        tail -n 80 "$scratch/$name.log"
        for artifact in "${found[@]}"; do
            [[ -e $artifact ]] || continue
            echo "--- $artifact (first bytes):"
            head -c 512 "$artifact" | od -A d -c | head -n 20
        done
        failed+=("$name")
    fi
    echo "=== $name: $((SECONDS - start))s, exit $status"
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "run-fuzzers: failed: ${failed[*]} (inputs in $artifacts)" >&2
    exit 1
fi
echo "run-fuzzers: ${#targets[@]} targets ran ${seconds}s each without a finding"
