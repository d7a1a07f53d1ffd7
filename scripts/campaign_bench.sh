#!/usr/bin/env bash
# The campaign as a benchmark: N whole simulated updates under seeded faults
# (100000 unless given), on the normal build's tarvik-sim-campaign. It prints
# the count of each outcome, every seed that breaks what must hold, and the
# schedules per second; the wall time is printed beside it. A figure, never a
# timed test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$TARVIK_ROOT"
schedules=${1:-100000}
started=$SECONDS
build/bin/tarvik-sim-campaign --schedules "$schedules" || status=$?
echo "wall time: $((SECONDS - started)) s for $schedules schedules"
exit "${status:-0}"
