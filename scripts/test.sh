#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then
# the AddressSanitizer/UndefinedBehaviorSanitizer build, then the ThreadSanitizer
# build of everything that runs threads (all but the GUI), and the Windows
# cross-build run under Wine (scripts/windows_test.sh), and a Release build of
# the packages, checked and installed (scripts/package_test.sh). Any failure
# fails the run.
# A short libFuzzer pass over every fuzz target ends the run. The trees after
# the normal one are built beside the tests (scripts/build_trees.sh).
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
if [ "$quick" -eq 0 ]; then
    # Every tree's packages at once: the later trees are built beside the tests.
    tarvik_install_windows_packages
    tarvik_install_packaging_packages
    tarvik_fetch_tinyxml2_source
fi
cd "$TARVIK_ROOT"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$TARVIK_ROOT/scripts/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A test that fails fails the run: there are no reruns. The tests run side by
# side, more of them than there are cores: most of their time is spent waiting
# on the procedure's fixed waits and on simulated lines, and each has its own
# pseudo-terminals, folders, port map and log.
run_ctest() {
    local dir=$1 jobs=$2
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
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

# The trees after the normal one are built by scripts/build_trees.sh beside the
# tests, in the order the steps need them. The tests spend most of their time
# waiting, and the builder runs at idle priority, so it takes only the time
# they leave: a test that wakes gets its core at once. A step that needs a tree
# waits for it (its time then says how long), and shows its build's output.
builder_pid=""
tree_status=""
built_trees=()
stop_builder() {
    if [ -n "$builder_pid" ]; then
        # Its own process group: the compilers and linkers it started go with it.
        kill -- "-$builder_pid" 2>/dev/null || true
        wait "$builder_pid" 2>/dev/null || true
    fi
    [ -z "$tree_status" ] || rm -rf "$tree_status"
}
trap stop_builder EXIT
# Job control gives the builder a process group of its own, in this session:
# a session of its own would also be a scheduling group of its own (the
# kernel's autogroups), which gets its fair share of the cores beside the
# tests' whatever the priority of the processes in it.
start_builder() {
    tree_status=$(mktemp -d)
    set -m
    chrt --idle 0 bash "$TARVIK_ROOT/scripts/build_trees.sh" "$tree_status" "$@" \
        </dev/null >"$tree_status/builder.out" 2>&1 &
    builder_pid=$!
    set +m
}
# wait_for_tree NAME: the builder has built NAME, or the run fails.
wait_for_tree() {
    local tree=$1
    while [ ! -e "$tree_status/$tree.status" ]; do
        if ! kill -0 "$builder_pid" 2>/dev/null && [ ! -e "$tree_status/$tree.status" ]; then
            echo "the builder ended before it built $tree:" >&2
            cat "$tree_status/builder.out" "$tree_status/$tree.log" >&2 2>/dev/null || true
            exit 1
        fi
        sleep 0.2
    done
    cat "$tree_status/$tree.log"
    local status seconds
    read -r status seconds <"$tree_status/$tree.status"
    built_trees+=("$(printf '%6d s  %s' "$seconds" "$tree")")
    if [ "$status" -ne 0 ]; then
        echo "the $tree build failed" >&2
        exit 1
    fi
}

begin_step "normal build"
tarvik_build_tree normal
if [ "$quick" -eq 0 ]; then
    start_builder asan tsan windows release fuzz
fi
begin_step "normal build: tests"
run_ctest build "$TARVIK_TEST_JOBS"

if [ "$quick" -eq 0 ]; then
    begin_step "AddressSanitizer + UndefinedBehaviorSanitizer build"
    wait_for_tree asan
    # The sanitizer builds look for memory faults and data races: every test
    # but the rows labelled realtime, which repeat the normal build's
    # real-time runs (tests/CMakeLists.txt).
    begin_step "AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
    run_ctest build-asan "$TARVIK_SANITIZER_TEST_JOBS" -LE realtime

    begin_step "ThreadSanitizer build (threaded code, no GUI)"
    wait_for_tree tsan
    begin_step "ThreadSanitizer build: tests"
    run_ctest build-tsan "$TARVIK_SANITIZER_TEST_JOBS" -LE realtime

    begin_step "Windows cross-build (MinGW-w64) and its tests under Wine"
    wait_for_tree windows
    "$TARVIK_ROOT/scripts/windows_test.sh"

    begin_step "Release build, packages, and the Debian package installed and removed"
    wait_for_tree release
    "$TARVIK_ROOT/scripts/package_test.sh"
fi

if [ "$fuzz" -eq 1 ]; then
    begin_step "fuzzing"
    [ "$quick" -eq 1 ] || wait_for_tree fuzz
    "$TARVIK_ROOT/scripts/fuzz.sh"
elif [ "$quick" -eq 0 ]; then
    begin_step "short fuzz pass"
    wait_for_tree fuzz
    TARVIK_FUZZ_SECONDS=${TARVIK_FUZZ_SECONDS:-10} "$TARVIK_ROOT/scripts/fuzz.sh"
fi

finish_step
echo "== time per step"
printf '%s\n' "${step_times[@]}"
if [ ${#built_trees[@]} -gt 0 ]; then
    echo "== trees built beside the steps at idle priority, each from its start to its end"
    printf '%s\n' "${built_trees[@]}"
fi
printf '%6d s  all (%d min %d s)\n' "$SECONDS" $((SECONDS / 60)) $((SECONDS % 60))
