#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (ASan + UBSan, coverage for the whole
# tree) in build-fuzz and runs each for a bounded time, starting from the seeds
# under tests/fuzz/corpus/<target>/. New inputs go to a scratch corpus in the
# build tree, so the committed seeds stay as they are.
#   scripts/fuzz.sh                 every target, TARVIK_FUZZ_SECONDS each (default 60)
#   scripts/fuzz.sh TARGET...       only these targets
# A crash leaves its input in build-fuzz/fuzz-findings/<target>/ and fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${TARVIK_FUZZ_SECONDS:-60}
build=${TARVIK_FUZZ_BUILD:-$TARVIK_ROOT/build-fuzz}

tarvik_install_packages
cmake -S "$TARVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_WARNINGS_AS_ERRORS=ON -DTARVIK_FUZZ=ON -DTARVIK_GUI=OFF -DTARVIK_BENCH=OFF >/dev/null
# The build lists its fuzz targets.
mapfile -t targets <"$build/fuzz_targets.txt"
if [ $# -gt 0 ]; then
    targets=("$@")
fi
cmake --build "$build" -j "$TARVIK_JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz_target TARGET: one target's run, its figures appended to its log.
fuzz_target() {
    local target=$1
    local seeds=$TARVIK_ROOT/tests/fuzz/corpus/$target
    local scratch=$build/fuzz-corpus/$target
    local findings=$build/fuzz-findings/$target
    mkdir -p "$scratch" "$findings"
    "$build/bin/$target" "$scratch" "$seeds" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 \
        >"$build/fuzz-$target.log" 2>&1
}

# Each target is one process on one core: as many run at once as there are
# cores, and each is reported when it ends.
declare -A running=()
failed=()
report() {
    local pid=$1 status=$2
    local target=${running[$pid]}
    unset "running[$pid]"
    echo "== $target: ${seconds} s"
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        tail -n 40 "$build/fuzz-$target.log"
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' \
        "$build/fuzz-$target.log" | sed "s/^/  /" || true
}
wait_for_one() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    report "$pid" "$status"
}
for target in "${targets[@]}"; do
    while [ ${#running[@]} -ge "$TARVIK_JOBS" ]; do
        wait_for_one
    done
    fuzz_target "$target" &
    running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do
    wait_for_one
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs under $build/fuzz-findings/)" >&2
    exit 1
fi
