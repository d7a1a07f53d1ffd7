#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then
# the AddressSanitizer/UndefinedBehaviorSanitizer build, then the ThreadSanitizer
# build of everything that runs threads (all but the GUI), and the Windows
# cross-build run under Wine (scripts/windows_test.sh), and a Release build of
# the packages, checked and installed (scripts/package_test.sh). Any failure
# fails the run.
# A short libFuzzer pass over every fuzz target ends the run.
#   scripts/test.sh           every build and the short fuzz pass
#   scripts/test.sh --quick   the normal build only
#   scripts/test.sh --fuzz    every build and a full fuzz pass (scripts/fuzz.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quick=0
fuzz=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        --fuzz) fuzz=1 ;;
        *) echo "usage: scripts/test.sh [--quick] [--fuzz]" >&2; exit 64 ;;
    esac
done

tarvik_install_packages
cd "$TARVIK_ROOT"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$TARVIK_ROOT/scripts/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A test that fails fails the run: there are no reruns.
run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$TARVIK_JOBS" "$@"
}

echo "== normal build"
tarvik_build build -DTARVIK_WARNINGS_AS_ERRORS=ON
run_ctest build

if [ "$quick" -eq 0 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
    tarvik_build build-asan -DTARVIK_WARNINGS_AS_ERRORS=ON -DTARVIK_SANITIZE=address -DTARVIK_BENCH=OFF
    run_ctest build-asan

    echo "== ThreadSanitizer build (threaded code, no GUI)"
    tarvik_build build-tsan -DTARVIK_WARNINGS_AS_ERRORS=ON -DTARVIK_SANITIZE=thread -DTARVIK_BENCH=OFF -DTARVIK_GUI=OFF
    run_ctest build-tsan

    echo "== Windows cross-build (MinGW-w64) under Wine"
    "$TARVIK_ROOT/scripts/windows_test.sh"

    echo "== Release build, packages, and the Debian package installed and removed"
    "$TARVIK_ROOT/scripts/package_test.sh"
fi

if [ "$fuzz" -eq 1 ]; then
    echo "== fuzzing"
    "$TARVIK_ROOT/scripts/fuzz.sh"
elif [ "$quick" -eq 0 ]; then
    echo "== short fuzz pass"
    TARVIK_FUZZ_SECONDS=${TARVIK_FUZZ_SECONDS:-10} "$TARVIK_ROOT/scripts/fuzz.sh"
fi
