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

# A test that fails fails the run: there are no reruns. The tests run side by
# side, more of them than there are cores: most of their time is spent waiting
# on the procedure's fixed waits and on simulated lines, and each has its own
# pseudo-terminals, folders, port map and log. The cases that keep a core busy
# take one each from the tree's resource spec (cmake/Testing.cmake, CORE), so
# they never outnumber the cores.
run_ctest() {
    local dir=$1 jobs=$2
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
        --resource-spec-file "$TARVIK_ROOT/$dir/test-resources.json" "$@"
}

# Each step's time is listed at the end, so that a slower run shows where.
step_times=()
current_step=""
step_started=0
finish_step() {
    if [ -n "$current_step" ]; then
        step_times+=("$(printf '%6d s  %s' $((SECONDS - step_started)) "$current_step")")
    fi
    current_step=""
}
begin_step() {
    finish_step
    current_step=$1
    step_started=$SECONDS
    echo "== $1"
}

# What the later steps fetch (the Windows step's and the packaging check's
# packages, and the source of tinyxml2 for the cross-build) comes in while the
# normal tree builds: on a new machine that is a minute and more of downloading
# and unpacking, which the compiler hardly feels at a lower priority. The
# Windows step waits for it, and a run that ends early lets it finish rather
# than leave apt half-way.
later_packages_pid=""
later_packages_log=""
if [ "$quick" -eq 0 ]; then
    later_packages_log=$(mktemp)
    (
        renice -n 10 -p "$BASHPID" >/dev/null
        tarvik_install_package_list "${TARVIK_WINDOWS_PACKAGES[@]}" "${TARVIK_PACKAGING_PACKAGES[@]}"
        tarvik_fetch_tinyxml2_source
    ) >"$later_packages_log" 2>&1 &
    later_packages_pid=$!
    trap 'if [ -n "$later_packages_pid" ]; then wait "$later_packages_pid" || true; fi; rm -f "$later_packages_log"' EXIT
fi
wait_for_later_packages() {
    local status=0
    wait "$later_packages_pid" || status=$?
    later_packages_pid=""
    cat "$later_packages_log"
    if [ "$status" -ne 0 ]; then
        echo "Installing the Windows step's and the packaging check's packages failed" >&2
        exit "$status"
    fi
}

begin_step "normal build"
tarvik_build build -DTARVIK_WARNINGS_AS_ERRORS=ON
begin_step "normal build: tests"
run_ctest build "$TARVIK_TEST_JOBS"
# A few seconds of whole updates under faults drawn from a random base seed,
# which it prints; a seed that breaks what must hold is printed too, and
# `tarvik-sim-campaign --seed S` replays it.
begin_step "simulated update campaign (short)"
build/bin/tarvik-sim-campaign --schedules "${TARVIK_CAMPAIGN_SCHEDULES:-200}"

if [ "$quick" -eq 0 ]; then
    # clang builds this tree in about three fifths of the time GCC takes, and
    # its warnings are errors here as GCC's are in the other trees. The
    # ThreadSanitizer tree stays with GCC: clang 14's ThreadSanitizer does not
    # know the timed waits of GCC 12's standard library and reports every
    # std::timed_mutex unlock as one of an unlocked mutex.
    begin_step "AddressSanitizer + UndefinedBehaviorSanitizer build"
    tarvik_build build-asan -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_WARNINGS_AS_ERRORS=ON -DTARVIK_SANITIZE=address \
        -DTARVIK_BENCH=OFF
    # The sanitizer builds look for memory faults and data races: every test
    # but the rows labelled realtime, which repeat the normal build's
    # real-time runs (tests/CMakeLists.txt).
    begin_step "AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
    run_ctest build-asan "$TARVIK_SANITIZER_TEST_JOBS" -LE realtime

    begin_step "ThreadSanitizer build (threaded code, no GUI)"
    tarvik_build build-tsan -DTARVIK_WARNINGS_AS_ERRORS=ON -DTARVIK_SANITIZE=thread -DTARVIK_BENCH=OFF -DTARVIK_GUI=OFF
    begin_step "ThreadSanitizer build: tests"
    run_ctest build-tsan "$TARVIK_SANITIZER_TEST_JOBS" -LE realtime

    begin_step "Windows cross-build (MinGW-w64) and its tests under Wine"
    wait_for_later_packages
    "$TARVIK_ROOT/scripts/windows_test.sh"

    begin_step "Release build, packages, and the Debian package installed and removed"
    "$TARVIK_ROOT/scripts/package_test.sh"
fi

if [ "$fuzz" -eq 1 ]; then
    begin_step "fuzzing"
    "$TARVIK_ROOT/scripts/fuzz.sh"
elif [ "$quick" -eq 0 ]; then
    begin_step "short fuzz pass"
    TARVIK_FUZZ_SECONDS=${TARVIK_FUZZ_SECONDS:-10} "$TARVIK_ROOT/scripts/fuzz.sh"
fi

finish_step
echo "== time per step"
printf '%s\n' "${step_times[@]}"
printf '%6d s  all (%d min %d s)\n' "$SECONDS" $((SECONDS / 60)) $((SECONDS % 60))
