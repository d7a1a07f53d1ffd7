#!/usr/bin/env bash
# The normal tree's whole test suite, run RUNS times (3 unless given) while
# stress-ng keeps every core busy: the tests must not depend on the machine's
# load. Builds the normal tree as scripts/test.sh does, then lists each run's
# outcome and time; any failed run fails the check. There are no reruns.
#   scripts/load_test.sh [RUNS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs=${1:-3}
case "$runs" in
    '' | *[!0-9]*) echo "usage: scripts/load_test.sh [RUNS]" >&2; exit 64 ;;
esac

tarvik_install_packages
tarvik_install_load_packages
cd "$TARVIK_ROOT"
export QT_QPA_PLATFORM=offscreen

tarvik_build build -DTARVIK_WARNINGS_AS_ERRORS=ON

stress-ng --cpu "$TARVIK_JOBS" --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT

results=()
failed=0
for run in $(seq 1 "$runs"); do
    started=$SECONDS
    status=0
    ctest --test-dir build --output-on-failure -j "$TARVIK_TEST_JOBS" \
        --resource-spec-file "$TARVIK_ROOT/build/test-resources.json" || status=$?
    results+=("$(printf 'run %d: %s, %d s' "$run" "$([ "$status" -eq 0 ] && echo passed || echo FAILED)" $((SECONDS - started)))")
    [ "$status" -eq 0 ] || failed=$((failed + 1))
done
printf '%s\n' "${results[@]}"
echo "$((runs - failed)) of $runs runs passed beside stress-ng --cpu $TARVIK_JOBS"
[ "$failed" -eq 0 ]
