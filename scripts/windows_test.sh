#!/usr/bin/env bash
# Cross-builds the Qt-free programs and unit tests for Windows with MinGW-w64
# and runs them under Wine, in a Wine prefix of its own inside the build folder
# (build-windows), so nothing of the user's own Wine set-up is touched: the unit
# tests, then tarvik-cli.exe against tarvik-devsim (the Linux build's) on a
# pseudo-terminal that the prefix maps to COM5.
#   scripts/windows_test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR=$TARVIK_ROOT/build-windows
DEPS_DIR=$TARVIK_ROOT/build-windows-deps

tarvik_install_packages
tarvik_install_windows_packages

# tinyxml2 exists in Debian for the build machine only; the cross-build compiles
# its source, taken from Debian's source package through apt with a source list
# of its own (the machine's list with deb-src for deb), so the machine's apt
# set-up is left as it is.
fetch_tinyxml2_source() {
    local target=$DEPS_DIR/tinyxml2
    if [ -f "$target/tinyxml2.cpp" ]; then
        return 0
    fi
    local apt_dir=$DEPS_DIR/apt
    rm -rf "$apt_dir" "$target"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/download" "$target"
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed 's/^Types: deb$/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] && sed -n 's/^deb /deb-src /p' "$file" >>"$apt_dir/sources.list.d/machine.list"
    done
    local apt_options=(
        -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::Lists=$apt_dir/lists"
    )
    echo "Fetching the source of tinyxml2"
    apt-get "${apt_options[@]}" update -qq
    (cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only -qq tinyxml2)
    local archive
    archive=$(ls "$apt_dir"/download/tinyxml2_*.orig.tar.*)
    tar -xf "$archive" -C "$target" --strip-components=1
    test -f "$target/tinyxml2.cpp"
}

fetch_tinyxml2_source

# The prefix that the build's tests run in (cmake/MinGW-w64.cmake makes it as
# it configures). No Mono or Gecko: nothing here needs .NET or HTML, and their
# installers would ask for a download.
export WINEPREFIX=$BUILD_DIR/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)

# The Linux build's tarvik-devsim (the simulated encoder the Windows programs
# are tested against) and header banner (bitmap 136 of the Windows wizard),
# from the normal build when it has them, else from a tree of their own.
NATIVE_DIR=$TARVIK_ROOT/build
if [ ! -x "$NATIVE_DIR/bin/tarvik-devsim" ] || [ ! -f "$NATIVE_DIR/resources/banner_136.bmp" ]; then
    echo "== Linux build of tarvik-devsim and the banner"
    NATIVE_DIR=$TARVIK_ROOT/build-devsim
    cmake -S "$TARVIK_ROOT" -B "$NATIVE_DIR" -G Ninja -DBUILD_TESTING=OFF -DTARVIK_BENCH=OFF >/dev/null
    cmake --build "$NATIVE_DIR" -j "$TARVIK_JOBS" --target tarvik-devsim tarvik_artwork
fi
DEVSIM=$NATIVE_DIR/bin/tarvik-devsim

# Optimised as the Linux build is, so the same warnings show; line tables are
# all the debug information that runs under Wine need, and full information
# makes the compiler take about 1.6 times as long, and the linker longer still.
echo "== Windows cross-build (MinGW-w64)"
cmake -S "$TARVIK_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$TARVIK_ROOT/cmake/MinGW-w64.cmake" -DTARVIK_WARNINGS_AS_ERRORS=ON \
    -DTARVIK_TINYXML2_SOURCE_DIR="$DEPS_DIR/tinyxml2" \
    -DTARVIK_BANNER_BMP="$NATIVE_DIR/resources/banner_136.bmp" >/dev/null
cmake --build "$BUILD_DIR" -j "$TARVIK_JOBS"

echo "== Windows unit tests under Wine"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TARVIK_JOBS"

# ---- tarvik-cli.exe against the simulated encoder through Wine's COM5 ------

# Wine maps a COM number to a Unix device through its registry, and enters
# the port in the system's tables (the DOS devices, SERIALCOMM) only as its
# device manager starts. So COM5 is mapped once to a link of ours, the Wine
# server is restarted to take it up, and each run points the link at its
# simulator's pseudo-terminal.
PORT=5
COM_LINK=$BUILD_DIR/wine-com$PORT
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$WINE64" reg add 'HKLM\Software\Wine\Ports' /v "COM$PORT" /d "$COM_LINK" /f >/dev/null
"$WINESERVER" -k || true
WORK=$(mktemp -d)
devsim_pid=""
stop_devsim() {
    if [ -n "$devsim_pid" ]; then
        kill "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
        devsim_pid=""
    fi
    rm -f "$COM_LINK"
}
cleanup() {
    stop_devsim
    rm -rf "$WORK"
}
trap cleanup EXIT

# start_devsim NAME [tarvik-devsim options...]: the simulator on a fresh
# pseudo-terminal, which the prefix's COM5 link points to.
start_devsim() {
    local name=$1
    shift
    stop_devsim
    local run=$WORK/$name
    mkdir -p "$run"
    "$DEVSIM" --pty "$run/tty" --flash-dump "$run/flash.bin" --message-log "$run/devsim.log" \
        "$@" >"$run/devsim.out" &
    devsim_pid=$!
    local tries
    for tries in $(seq 100); do
        grep -q '^READY' "$run/devsim.out" && break
        sleep 0.1
    done
    grep -q '^READY' "$run/devsim.out" || { echo "tarvik-devsim did not start" >&2; exit 1; }
    ln -sfn "$(readlink -f "$run/tty")" "$COM_LINK"
}

# A program folder whose name needs more than ASCII, holding the program and
# the demo firmware, as a technician would unpack it.
PROGRAM_DIR="$WORK/Prüfstand Ω"
mkdir -p "$PROGRAM_DIR"
cp "$BUILD_DIR/bin/tarvik-cli.exe" "$BUILD_DIR"/bin/*.img "$BUILD_DIR"/bin/*.dsp "$PROGRAM_DIR/"

# run_cli EXPECTED_STATUS NAME [tarvik-cli options...]: tarvik-cli.exe under
# Wine, its output in $WORK/NAME.out; fails the run on another exit status.
run_cli() {
    local expected=$1 name=$2
    shift 2
    local status=0
    (cd "$PROGRAM_DIR" && timeout 600 "$WINE64" ./tarvik-cli.exe "$@") \
        </dev/null >"$WORK/$name.out" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "tarvik-cli.exe $* ended with $status, not $expected:" >&2
        cat "$WORK/$name.out" >&2
        exit 1
    fi
}

# expect_flashed FOLDER DUMP: the simulator's flash holds the folder's image
# at 0x80000 and its DSP file at 0xC0000.
expect_flashed() {
    local image dsp
    image=$(ls "$1"/*.img)
    dsp=$(ls "$1"/*.dsp)
    cmp -i "0:$((0x80000))" -n "$(stat -c %s "$image")" "$image" "$2"
    cmp -i "0:$((0xC0000))" -n "$(stat -c %s "$dsp")" "$dsp" "$2"
}

expect_in() {
    local file=$1 text=$2
    if ! grep -qF -- "$text" "$file"; then
        echo "missing in $file: $text" >&2
        cat "$file" >&2
        exit 1
    fi
}

echo "== Windows tarvik-cli: the port list names COM$PORT's driver device"
start_devsim list --rate 9600
run_cli 0 list --list-ports
expect_in "$WORK/list.out" "\\\\.\\COM$PORT -> \\Device\\Serial"
# Wine keeps a default configuration for COM1 to COM9 with or without a device
# behind them: only the ports the system has are listed.
if grep -q '^COM7 ' "$WORK/list.out"; then
    echo "COM7 is listed although no device stands behind it:" >&2
    cat "$WORK/list.out" >&2
    exit 1
fi
cat "$WORK/list.out"

echo "== Windows tarvik-cli: connection check at 9600 and at 1200"
for rate in 9600 1200; do
    start_devsim "check-$rate" --rate "$rate" --firmware-version V2.14
    run_cli 0 "check-$rate" --port "$PORT" --check
    expect_in "$PROGRAM_DIR/TarvikUpdaterLog.txt" "Detected baud rate: $rate"
    expect_in "$WORK/check-$rate/devsim.log" "MODE firmware rate=$rate"
done

echo "== Windows tarvik-cli: full update with image and DSP file"
start_devsim update --rate 9600 --firmware-version V2.14 --new-version V2.15
run_cli 0 update --port "$PORT" --yes
stop_devsim
expect_flashed "$PROGRAM_DIR" "$WORK/update/flash.bin"
echo "flash dump = image and DSP file"

echo "== Windows tarvik-cli: a refused block and its retries"
start_devsim refused --rate 9600 --firmware-version V2.14 --new-version V2.15 --nack 3:17:2
run_cli 0 refused --port "$PORT" --yes
stop_devsim
for retry in 1 2; do
    expect_in "$PROGRAM_DIR/TarvikUpdaterLog.txt" "$retry. retry sending of data block at 8000:00C0"
done
grep -F 'retry sending' "$PROGRAM_DIR/TarvikUpdaterLog.txt"

echo "== Windows tarvik-cli: a second updater on the same port is told that it is in use"
start_devsim busy --rate 9600 --firmware-version V2.14 --new-version V2.15
(cd "$PROGRAM_DIR" && timeout 600 "$WINE64" ./tarvik-cli.exe --port "$PORT" --yes \
    --log first-run.txt) </dev/null >"$WORK/busy-first.out" 2>&1 &
first_run=$!
for _ in $(seq 1200); do
    grep -q 'msg=2D .. 52 53 50 ' "$WORK/busy/devsim.log" 2>/dev/null && break
    sleep 0.1
done
grep -q 'msg=2D .. 52 53 50 ' "$WORK/busy/devsim.log" || { echo 'the first run never flashed' >&2; exit 1; }
run_cli 1 busy-second --port "$PORT" --check --log second-run.txt
expect_in "$WORK/busy-second.out" "in use by another program"
first_status=0
wait "$first_run" || first_status=$?
if [ "$first_status" -ne 0 ]; then
    echo "the first run ended with $first_status:" >&2
    cat "$WORK/busy-first.out" >&2
    exit 1
fi
stop_devsim

echo "== Windows tarvik-cli: a remote line (RFC 2217) through ser2net, over Winsock"
# ser2net serves the simulator's pseudo-terminal on a port of 127.0.0.1; a
# port that another program took meanwhile makes it say so, and the next is tried.
ser2net_pid=""
stop_ser2net() {
    if [ -n "$ser2net_pid" ]; then
        kill "$ser2net_pid" 2>/dev/null || true
        wait "$ser2net_pid" 2>/dev/null || true
        ser2net_pid=""
    fi
}
trap 'stop_ser2net; cleanup' EXIT
start_devsim remote --rate 2400 --firmware-version V2.14
remote_port=""
for _ in $(seq 10); do
    candidate=$((20000 + RANDOM % 40000))
    cat >"$WORK/ser2net.yaml" <<EOF_YAML
connection: &remote
  accepter: telnet(rfc2217),tcp,127.0.0.1,$candidate
  connector: serialdev,$(readlink -f "$WORK/remote/tty"),9600n81,local
EOF_YAML
    ser2net -n -d -u -P "$WORK/ser2net.pid" -c "$WORK/ser2net.yaml" >"$WORK/ser2net.out" 2>&1 &
    ser2net_pid=$!
    # It binds as it starts, and says at once when it cannot.
    sleep 1
    if kill -0 "$ser2net_pid" 2>/dev/null && ! grep -q 'Unable to startup' "$WORK/ser2net.out"; then
        remote_port=$candidate
        break
    fi
    stop_ser2net
done
[ -n "$remote_port" ] || { echo "ser2net did not listen" >&2; exit 1; }
run_cli 0 remote --device "rfc2217://127.0.0.1:$remote_port" --check
expect_in "$PROGRAM_DIR/TarvikUpdaterLog.txt" "Remote serial line rfc2217://127.0.0.1:$remote_port: RFC 2217 agreed"
expect_in "$PROGRAM_DIR/TarvikUpdaterLog.txt" "Detected baud rate: 2400"
expect_in "$WORK/remote/devsim.log" "MODE firmware rate=2400"
grep -F 'Remote serial line' "$PROGRAM_DIR/TarvikUpdaterLog.txt" | tail -1
stop_ser2net
stop_devsim
echo "Windows tarvik-cli under Wine: all checks passed"

# ---- The Windows wizard: its property sheet on an X server of its own --------

echo "== Windows wizard: every page state in both languages, and runs against tarvik-devsim"
xvfb_pid=""
# Wine's desktop process keeps the display it was started on: the prefix's
# programs end before the X server starts and again before it stops.
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
}
trap 'stop_ser2net; stop_xvfb; cleanup' EXIT
"$WINESERVER" -k >/dev/null 2>&1 || true
# Every Wine program from here on, the prefix's own included, uses it.
tarvik_start_xvfb "$WORK"
xvfb_pid=$TARVIK_XVFB_PID
WIZARD_TESTS=$BUILD_DIR/bin/tarvik_win32_wizard_tests.exe
# Text files open with Notepad, as on Windows; Wine's prefix knows the file
# type but leaves ".txt" unassigned.
"$WINE64" reg add 'HKCR\.txt' /ve /d txtfile /f >/dev/null 2>&1

# wizard_folder NAME KINDS...: a program folder with firmware files of the
# named kinds (img, dsp): the demo files' names and their first 8 KiB (128
# blocks), so that an update takes seconds under Wine, not a minute.
wizard_folder() {
    local dir=$WORK/wizard-$1
    shift
    mkdir -p "$dir"
    local kind file
    for kind in "$@"; do
        for file in "$BUILD_DIR"/bin/*."$kind"; do
            head -c 8192 "$file" >"$dir/$(basename "$file")"
        done
    done
    echo "$dir"
}

# run_wizard NAME FOLDER FILTER [VARIABLE=value...]: the wizard's test program
# for the cases FILTER names, with the program folder and COM$PORT (the
# devsim runs show the versions as the device's answer gives them: "2.14").
run_wizard() {
    local name=$1 folder=$2 filter=$3
    shift 3
    if ! env TARVIK_TEST_PORT="$PORT" \
        TARVIK_TEST_PROGRAM_DIR="Z:${folder//\//\\}" "$@" \
        timeout 300 "$WINE64" "$WIZARD_TESTS" --gtest_filter="$filter" \
        </dev/null >"$WORK/$name.out" 2>&1; then
        echo "the Windows wizard's $filter failed:" >&2
        cat "$WORK/$name.out" >&2
        exit 1
    fi
    grep -E '^\[  (PASSED|SKIPPED) ' "$WORK/$name.out" | sed "s/^/$name: /"
}

run_wizard page-states "$(wizard_folder page-states)" \
    'Languages/Win32WizardPageStates.*:WindowMessageDispatcher.*'

start_devsim wizard-update --rate 9600 --firmware-version V2.14 --new-version V2.15
folder=$(wizard_folder update img dsp)
run_wizard wizard-update "$folder" '*.UpdatesTheDeviceAndShowsTheNewVersion' \
    TARVIK_TEST_CURRENT_VERSION=2.14 TARVIK_TEST_NEW_VERSION=2.15
stop_devsim
expect_flashed "$folder" "$WORK/wizard-update/flash.bin"
echo "wizard: flash dump = image and DSP file"

start_devsim wizard-refused --rate 9600 --nack 3:16:3
run_wizard wizard-refused "$(wizard_folder refused img dsp)" \
    '*.ARefusedBlockEndsOnTheFailurePageWithItsLog' TARVIK_TEST_LANGUAGE=de

start_devsim wizard-silent --silent
run_wizard wizard-silent "$(wizard_folder silent img dsp)" '*.NoDeviceOnThePortLeavesBackOnly'

start_devsim wizard-bios --rate 9600 --return-in-bios
run_wizard wizard-bios "$(wizard_folder bios img dsp)" '*.ADeviceBackInItsBootLoaderIsSaidSo'

stop_devsim
run_wizard wizard-no-dsp "$(wizard_folder no-dsp img)" '*.WithoutADspFileTheUserIsAsked'
run_wizard wizard-no-image "$(wizard_folder no-image)" '*.WithoutAnImageTheWizardEnds'

start_devsim wizard-cancel --rate 9600 --firmware-version V2.14 --new-version V2.15
run_wizard wizard-cancel "$(wizard_folder cancel img dsp)" \
    '*.CancelDuringTheTransferIsRefusedAndARerunFinishes' TARVIK_TEST_NEW_VERSION=2.15
stop_devsim
stop_xvfb
echo "Windows wizard under Wine: all checks passed"
