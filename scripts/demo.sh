#!/usr/bin/env bash
# Installs what is missing, builds, and updates the simulated encoder with the
# bundled demo firmware (build/bin/TARVIK_V02_15.img and its DSP file):
# detection, the update with its progress, re-detection with the new version,
# and where the update log is.
#   scripts/demo.sh        through tarvik-cli
#   scripts/demo.sh --gui  the wizard on the same simulated device (choose COM5)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

gui=0
for arg in "$@"; do
    case "$arg" in
        --gui) gui=1 ;;
        *) echo "usage: scripts/demo.sh [--gui]" >&2; exit 64 ;;
    esac
done

tarvik_install_packages
tarvik_build "$TARVIK_ROOT/build"

bin="$TARVIK_ROOT/build/bin"
port=5
work=$(mktemp -d)
devsim_pid=""
cleanup() {
    if [ -n "$devsim_pid" ]; then
        kill "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The simulated encoder runs its firmware 2.14 at 9600 baud and comes back with
# 2.15 after the update; --pace sends its bytes at the line's real speed.
"$bin/tarvik-devsim" --pty "$work/tty" --rate 9600 --firmware-version V2.14 \
    --new-version V2.15 --pace >"$work/devsim.out" &
devsim_pid=$!
for _ in $(seq 100); do
    grep -q '^READY' "$work/devsim.out" && break
    sleep 0.1
done
if ! grep -q '^READY' "$work/devsim.out"; then
    echo "tarvik-devsim did not start" >&2
    exit 1
fi
echo "== Simulated encoder: $(grep '^READY' "$work/devsim.out")"

# A private port-map folder gives the simulator's pseudo-terminal a COM number.
export TARVIK_DOSDEVICES="$work/dosdevices"
mkdir -p "$TARVIK_DOSDEVICES"
ln -s "$work/tty" "$TARVIK_DOSDEVICES/com$port"
echo "== COM$port is $(readlink "$TARVIK_DOSDEVICES/com$port")"

if [ "$gui" -eq 1 ]; then
    "$bin/TarvikUpdater"
    exit 0
fi

echo
echo "== Connection check: tarvik-cli --port $port --check"
"$bin/tarvik-cli" --port "$port" --check

echo
echo "== Update: tarvik-cli --port $port"
"$bin/tarvik-cli" --port "$port"

log="$bin/TarvikUpdaterLog.txt"
echo
echo "== The update log ($log), without its frame lines:"
grep -v -e '^-> FE' -e '^<- FE' "$log"
echo "   ... and $(grep -c -e '^-> FE' -e '^<- FE' "$log") frame lines."
