#!/usr/bin/env bash
# Builds the named build trees (tarvik_build_tree in scripts/common.sh) one
# after another. Each tree's output goes to STATUS_DIR/NAME.log; when it is
# done, STATUS_DIR/NAME.status holds its exit status and its time in seconds.
# The first tree that fails ends the run.
#   scripts/build_trees.sh STATUS_DIR NAME...
# scripts/test.sh runs it at idle priority beside the tests, which mostly wait.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

status_dir=$1
shift
for tree in "$@"; do
    started=$SECONDS
    # Not in a condition, where the subshell would go on past a failed command.
    set +e
    (
        set -e
        tarvik_build_tree "$tree"
    ) >"$status_dir/$tree.log" 2>&1
    status=$?
    set -e
    if [ "$tree" = windows ]; then
        # The build's test discovery runs its test programs under Wine; the
        # Wine server they started would serve the Windows step's programs at
        # this builder's idle priority while it lingers.
        WINEPREFIX=$TARVIK_WINDOWS_BUILD/wineprefix "$(command -v wineserver ||
            echo /usr/lib/wine/wineserver)" -k >/dev/null 2>&1 || true
    fi
    echo "$status $((SECONDS - started))" >"$status_dir/$tree.status.new"
    mv "$status_dir/$tree.status.new" "$status_dir/$tree.status"
    [ "$status" -eq 0 ] || exit "$status"
done
