#!/usr/bin/env bash
# Cross-builds the Qt-free programs and unit tests for Windows with MinGW-w64
# and runs them under Wine, in a Wine prefix of its own inside the build folder
# (build-windows), so nothing of the user's own Wine set-up is touched: the unit
# tests, then tarvik-cli.exe and the wizard against tarvik-devsim (the Linux
# build's) on pseudo-terminals that the prefix maps to COM ports, side by side,
# then the Windows package: the zip's folder, and the installer run silently,
# its programs used and the uninstaller run.
#   scripts/windows_test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR=$TARVIK_ROOT/build-windows

tarvik_install_packages
tarvik_install_windows_packages

tarvik_fetch_tinyxml2_source

# The prefix that the build's tests run in (cmake/MinGW-w64.cmake makes it as
# it configures). No Mono or Gecko: nothing here needs .NET or HTML, and their
# installers would ask for a download. No menu builder either: it would copy
# the installer's Start-menu entry into the desktop menu of the user running
# the tests.
export WINEPREFIX=$BUILD_DIR/wineprefix
# Wine names Windows files on the Unix side in the locale's character set;
# without one (an empty environment) a folder named in more than ASCII cannot
# be made, and the programs are tested with such folders.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
    export LANG=C.UTF-8
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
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

# Optimised with line tables as the Linux build is (CMakeLists.txt), so the
# same warnings show.
echo "== Windows cross-build (MinGW-w64)"
cmake -S "$TARVIK_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$TARVIK_ROOT/cmake/MinGW-w64.cmake" -DTARVIK_WARNINGS_AS_ERRORS=ON \
    -DTARVIK_TINYXML2_SOURCE_DIR="$TARVIK_WINDOWS_DEPS_DIR/tinyxml2" \
    -DTARVIK_BANNER_BMP="$NATIVE_DIR/resources/banner_136.bmp" >/dev/null
cmake --build "$BUILD_DIR" -j "$TARVIK_JOBS"

echo "== Windows unit tests under Wine"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TARVIK_JOBS"

# ---- tarvik-cli.exe and the wizard against simulated encoders on COM ports ---

# Wine maps a COM number to a Unix device through its registry, and enters
# the port in the system's tables (the DOS devices, SERIALCOMM) only as its
# device manager starts. So each port used here is mapped once to a link of
# ours, the Wine server is restarted to take them up, and each run points its
# port's link at its simulator's pseudo-terminal. COM5 is the one that the
# port list and the wizard show; the runs that go side by side with the
# wizard's use ports of their own, each with its own simulator, program
# folder and log.
PORT=5
PORT_CHECKS=11
PORT_UPDATE=12
PORT_REFUSED=13
PORT_BUSY=14
PORT_PAIR_RECEIVING=15
PORT_PAIR_SENDING=16
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for port in "$PORT" "$PORT_CHECKS" "$PORT_UPDATE" "$PORT_REFUSED" "$PORT_BUSY" \
    "$PORT_PAIR_RECEIVING" "$PORT_PAIR_SENDING"; do
    "$WINE64" reg add 'HKLM\Software\Wine\Ports' /v "COM$port" /d "$BUILD_DIR/wine-com$port" /f >/dev/null
done
"$WINESERVER" -k >/dev/null 2>&1 || true
WORK=$(mktemp -d)

# Every process a run starts in the background (simulators, ser2net, the
# X server) leaves its pid in a file of $WORK/pids, so that the end of the
# run, or its failure in any of the side-by-side parts, stops them all.
mkdir -p "$WORK/pids"
stop_pid_file() {
    local pid
    pid=$(cat "$1" 2>/dev/null) || return 0
    rm -f "$1"
    kill "$pid" 2>/dev/null || true
    # Only a child of this shell can be waited for; another part's child
    # goes once it is killed.
    wait "$pid" 2>/dev/null || true
}
xvfb_pid=""
cleanup() {
    local file
    for file in "$WORK"/pids/*; do
        [ -e "$file" ] && stop_pid_file "$file"
    done
    rm -f "$BUILD_DIR"/wine-com*
    if [ -n "$xvfb_pid" ]; then
        # Wine's processes on that display first.
        "$WINESERVER" -k >/dev/null 2>&1 || true
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# The wizard's X server. Wine's desktop process keeps the display it was
# started on, so the server is there before the first program of the
# restarted prefix, and every Wine program from here on uses it.
tarvik_start_xvfb "$WORK"
xvfb_pid=$TARVIK_XVFB_PID

# start_devsim NAME PORT [tarvik-devsim options...]: the simulator on a fresh
# pseudo-terminal, which the prefix's link for COM<PORT> points to (none for
# a PORT of -).
start_devsim() {
    local name=$1 port=$2
    shift 2
    local run=$WORK/$name
    mkdir -p "$run"
    "$DEVSIM" --pty "$run/tty" --flash-dump "$run/flash.bin" --message-log "$run/devsim.log" \
        "$@" >"$run/devsim.out" &
    echo $! >"$WORK/pids/devsim-$name"
    local tries
    for tries in $(seq 100); do
        grep -q '^READY' "$run/devsim.out" && break
        sleep 0.1
    done
    grep -q '^READY' "$run/devsim.out" || { echo "tarvik-devsim did not start" >&2; exit 1; }
    if [ "$port" != - ]; then
        ln -sfn "$(readlink -f "$run/tty")" "$BUILD_DIR/wine-com$port"
    fi
}

# stop_devsim NAME PORT: the simulator ends (its flash dump is complete then)
# and the port's link goes.
stop_devsim() {
    stop_pid_file "$WORK/pids/devsim-$1"
    if [ "$2" != - ]; then
        rm -f "$BUILD_DIR/wine-com$2"
    fi
}

# program_folder NAME: a folder whose name needs more than ASCII, holding the
# program and the demo firmware, as a technician would unpack it.
program_folder() {
    local dir="$WORK/$1/Prüfstand Ω"
    mkdir -p "$dir"
    cp "$BUILD_DIR/bin/tarvik-cli.exe" "$BUILD_DIR"/bin/*.img "$BUILD_DIR"/bin/*.dsp "$dir/"
    echo "$dir"
}

# run_cli EXPECTED_STATUS NAME FOLDER [tarvik-cli options...]: tarvik-cli.exe
# under Wine in FOLDER, its output in $WORK/NAME.out; fails on another exit
# status.
run_cli() {
    local expected=$1 name=$2 folder=$3
    shift 3
    local status=0
    (cd "$folder" && timeout 600 "$WINE64" ./tarvik-cli.exe "$@") \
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

# Parts that wait on simulated lines run side by side: each in a subshell of
# its own, its output kept until all have ended and then shown in order.
part_pids=()
part_names=()
start_part() {
    local name=$1
    shift
    ( "$@" ) >"$WORK/part-$name.out" 2>&1 &
    part_pids+=($!)
    part_names+=("$name")
}
wait_parts() {
    local index failed=()
    for index in "${!part_pids[@]}"; do
        if ! wait "${part_pids[$index]}"; then
            failed+=("${part_names[$index]}")
        fi
        cat "$WORK/part-${part_names[$index]}.out"
    done
    part_pids=()
    part_names=()
    if [ ${#failed[@]} -gt 0 ]; then
        echo "failed: ${failed[*]}" >&2
        exit 1
    fi
}

echo "== Windows tarvik-cli: the port list names COM$PORT's driver device"
LIST_DIR=$(program_folder list)
start_devsim list "$PORT" --rate 9600
run_cli 0 list "$LIST_DIR" --list-ports
stop_devsim list "$PORT"
expect_in "$WORK/list.out" "\\\\.\\COM$PORT -> \\Device\\Serial"
# Wine keeps a default configuration for COM1 to COM9 with or without a device
# behind them: only the ports the system has are listed.
if grep -q '^COM7 ' "$WORK/list.out"; then
    echo "COM7 is listed although no device stands behind it:" >&2
    cat "$WORK/list.out" >&2
    exit 1
fi
cat "$WORK/list.out"

cli_checks() {
    echo "== Windows tarvik-cli: connection check at 9600 and at 1200"
    local folder rate
    folder=$(program_folder checks)
    for rate in 9600 1200; do
        start_devsim "check-$rate" "$PORT_CHECKS" --rate "$rate" --firmware-version V2.14
        run_cli 0 "check-$rate" "$folder" --port "$PORT_CHECKS" --check
        stop_devsim "check-$rate" "$PORT_CHECKS"
        expect_in "$folder/TarvikUpdaterLog.txt" "Detected baud rate: $rate"
        expect_in "$WORK/check-$rate/devsim.log" "MODE firmware rate=$rate"
    done
}

cli_update() {
    echo "== Windows tarvik-cli: full update with image and DSP file"
    local folder
    folder=$(program_folder update)
    start_devsim update "$PORT_UPDATE" --rate 9600 --firmware-version V2.14 --new-version V2.15
    run_cli 0 update "$folder" --port "$PORT_UPDATE" --yes
    stop_devsim update "$PORT_UPDATE"
    expect_flashed "$folder" "$WORK/update/flash.bin"
    echo "flash dump = image and DSP file"
}

cli_refused() {
    echo "== Windows tarvik-cli: a refused block and its retries"
    local folder retry
    folder=$(program_folder refused)
    start_devsim refused "$PORT_REFUSED" --rate 9600 --firmware-version V2.14 \
        --new-version V2.15 --nack 3:17:2
    run_cli 0 refused "$folder" --port "$PORT_REFUSED" --yes
    stop_devsim refused "$PORT_REFUSED"
    for retry in 1 2; do
        expect_in "$folder/TarvikUpdaterLog.txt" "$retry. retry sending of data block at 8000:00C0"
    done
    grep -F 'retry sending' "$folder/TarvikUpdaterLog.txt"
}

cli_busy() {
    echo "== Windows tarvik-cli: a second updater on the same port is told that it is in use"
    local folder first_run first_status=0
    folder=$(program_folder busy)
    start_devsim busy "$PORT_BUSY" --rate 9600 --firmware-version V2.14 --new-version V2.15
    (cd "$folder" && timeout 600 "$WINE64" ./tarvik-cli.exe --port "$PORT_BUSY" --yes \
        --log first-run.txt) </dev/null >"$WORK/busy-first.out" 2>&1 &
    first_run=$!
    for _ in $(seq 1200); do
        grep -q 'msg=2D .. 52 53 50 ' "$WORK/busy/devsim.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q 'msg=2D .. 52 53 50 ' "$WORK/busy/devsim.log" || { echo 'the first run never flashed' >&2; exit 1; }
    run_cli 1 busy-second "$folder" --port "$PORT_BUSY" --check --log second-run.txt
    expect_in "$WORK/busy-second.out" "in use by another program"
    wait "$first_run" || first_status=$?
    if [ "$first_status" -ne 0 ]; then
        echo "the first run ended with $first_status:" >&2
        cat "$WORK/busy-first.out" >&2
        exit 1
    fi
    stop_devsim busy "$PORT_BUSY"
}

cli_remote() {
    echo "== Windows tarvik-cli: a remote line (RFC 2217) through ser2net, over Winsock"
    # ser2net serves the simulator's pseudo-terminal on a port of 127.0.0.1; a
    # port that another program took meanwhile makes it say so, and the next
    # is tried. The simulator needs no COM port here.
    local folder remote_port="" candidate
    folder=$(program_folder remote)
    start_devsim remote - --rate 2400 --firmware-version V2.14
    for _ in $(seq 10); do
        candidate=$((20000 + RANDOM % 40000))
        cat >"$WORK/ser2net.yaml" <<EOF_YAML
connection: &remote
  accepter: telnet(rfc2217),tcp,127.0.0.1,$candidate
  connector: serialdev,$(readlink -f "$WORK/remote/tty"),9600n81,local
EOF_YAML
        ser2net -n -d -u -P "$WORK/ser2net.pid" -c "$WORK/ser2net.yaml" >"$WORK/ser2net.out" 2>&1 &
        echo $! >"$WORK/pids/ser2net"
        # It binds as it starts, and says at once when it cannot.
        sleep 1
        if kill -0 "$(cat "$WORK/pids/ser2net")" 2>/dev/null &&
            ! grep -q 'Unable to startup' "$WORK/ser2net.out"; then
            remote_port=$candidate
            break
        fi
        stop_pid_file "$WORK/pids/ser2net"
    done
    [ -n "$remote_port" ] || { echo "ser2net did not listen" >&2; exit 1; }
    run_cli 0 remote "$folder" --device "rfc2217://127.0.0.1:$remote_port" --check
    expect_in "$folder/TarvikUpdaterLog.txt" "Remote serial line rfc2217://127.0.0.1:$remote_port: RFC 2217 agreed"
    expect_in "$folder/TarvikUpdaterLog.txt" "Detected baud rate: 2400"
    expect_in "$WORK/remote/devsim.log" "MODE firmware rate=2400"
    grep -F 'Remote serial line' "$folder/TarvikUpdaterLog.txt" | tail -1
    stop_pid_file "$WORK/pids/ser2net"
    stop_devsim remote -
}

# The line waiter on a port that receives now and then: two COM ports that are
# the ends of one null-modem pair of pseudo-terminals (socat), one sending and
# one waited on and read.
line_waiter_on_a_port_pair() {
    echo "== Windows line waiter: waits on a receiving port leave nothing behind"
    local dir=$WORK/port-pair
    mkdir -p "$dir"
    socat PTY,link="$dir/receiving",raw,echo=0 PTY,link="$dir/sending",raw,echo=0 \
        >"$dir/socat.out" 2>&1 &
    echo $! >"$WORK/pids/socat-pair"
    for _ in $(seq 100); do
        [ -e "$dir/receiving" ] && [ -e "$dir/sending" ] && break
        sleep 0.1
    done
    [ -e "$dir/receiving" ] && [ -e "$dir/sending" ] ||
        { echo "socat made no pair of terminals: $(cat "$dir/socat.out")" >&2; exit 1; }
    ln -sfn "$(readlink -f "$dir/receiving")" "$BUILD_DIR/wine-com$PORT_PAIR_RECEIVING"
    ln -sfn "$(readlink -f "$dir/sending")" "$BUILD_DIR/wine-com$PORT_PAIR_SENDING"
    if ! TARVIK_TEST_PORT_PAIR="$PORT_PAIR_RECEIVING,$PORT_PAIR_SENDING" timeout 120 \
        "$WINE64" "$BUILD_DIR/bin/windows_platform_tests.exe" \
        --gtest_filter='WindowsLineWaiterOnAPortPair.*' </dev/null >"$WORK/port-pair.out" 2>&1; then
        echo "the line waiter on a pair of ports failed:" >&2
        cat "$WORK/port-pair.out" >&2
        exit 1
    fi
    grep -E '^\[  (PASSED|SKIPPED) ' "$WORK/port-pair.out" | sed "s/^/port-pair: /"
    stop_pid_file "$WORK/pids/socat-pair"
    rm -f "$BUILD_DIR/wine-com$PORT_PAIR_RECEIVING" "$BUILD_DIR/wine-com$PORT_PAIR_SENDING"
}

# ---- The Windows wizard: its property sheet on the X server of this run ------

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

# The wizard keeps the chosen port in the user's settings, which the prefix
# has once: its runs go one after the other.
wizard_runs() {
    echo "== Windows wizard: every page state in both languages, and runs against tarvik-devsim"
    local folder
    run_wizard page-states "$(wizard_folder page-states)" \
        'Languages/Win32WizardPageStates.*:WindowMessageDispatcher.*'

    start_devsim wizard-update "$PORT" --rate 9600 --firmware-version V2.14 --new-version V2.15
    folder=$(wizard_folder update img dsp)
    run_wizard wizard-update "$folder" '*.UpdatesTheDeviceAndShowsTheNewVersion' \
        TARVIK_TEST_CURRENT_VERSION=2.14 TARVIK_TEST_NEW_VERSION=2.15
    stop_devsim wizard-update "$PORT"
    expect_flashed "$folder" "$WORK/wizard-update/flash.bin"
    echo "wizard: flash dump = image and DSP file"

    start_devsim wizard-refused "$PORT" --rate 9600 --nack 3:16:3
    run_wizard wizard-refused "$(wizard_folder refused img dsp)" \
        '*.ARefusedBlockEndsOnTheFailurePageWithItsLog' TARVIK_TEST_LANGUAGE=de
    stop_devsim wizard-refused "$PORT"

    start_devsim wizard-silent "$PORT" --silent
    run_wizard wizard-silent "$(wizard_folder silent img dsp)" '*.NoDeviceOnThePortLeavesBackOnly'
    stop_devsim wizard-silent "$PORT"

    start_devsim wizard-bios "$PORT" --rate 9600 --return-in-bios
    run_wizard wizard-bios "$(wizard_folder bios img dsp)" '*.ADeviceBackInItsBootLoaderIsSaidSo'
    stop_devsim wizard-bios "$PORT"

    run_wizard wizard-no-dsp "$(wizard_folder no-dsp img)" '*.WithoutADspFileTheUserIsAsked'
    run_wizard wizard-no-image "$(wizard_folder no-image)" '*.WithoutAnImageTheWizardEnds'

    start_devsim wizard-cancel "$PORT" --rate 9600 --firmware-version V2.14 --new-version V2.15
    run_wizard wizard-cancel "$(wizard_folder cancel img dsp)" \
        '*.CancelDuringTheTransferIsRefusedAndARerunFinishes' TARVIK_TEST_NEW_VERSION=2.15
    stop_devsim wizard-cancel "$PORT"
    echo "Windows wizard under Wine: all checks passed"
}

# Its quick turns of waits keep the Wine server busy: alone, before the parts
# whose runs would wait on it.
line_waiter_on_a_port_pair

start_part wizard wizard_runs
start_part checks cli_checks
start_part update cli_update
start_part refused cli_refused
start_part busy cli_busy
start_part remote cli_remote
wait_parts
echo "Windows tarvik-cli and wizard under Wine: all checks passed"

# ---- the Windows package ----------------------------------------------------

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
PACKAGE_NAME=tarvik-updater-$VERSION-windows-x86_64
PACKAGE_FILES=(TarvikUpdater.exe tarvik-cli.exe TARVIK_V02_15.img TARVIK_DSP_V01_04.dsp copyright.txt)
# What Wine itself says (a Wine server started by a call here inherits its
# output, and lists its objects when it is stopped) goes to a file, shown
# when a step fails.
WINE_OUT=$WORK/wine.out
fail() {
    echo "$*" >&2
    [ -s "$WINE_OUT" ] && tail -20 "$WINE_OUT" >&2
    exit 1
}

echo "== Windows package: zip and installer"
cmake --build "$BUILD_DIR" -j "$TARVIK_JOBS" --target tarvik_windows_package

echo "== Windows package: the zip holds the program folder and nothing it lacks"
unzip -q "$BUILD_DIR/packages/$PACKAGE_NAME.zip" -d "$WORK/unzipped"
UNZIPPED=$WORK/unzipped/$PACKAGE_NAME
[ "$(ls "$WORK/unzipped")" = "$PACKAGE_NAME" ] || fail "the zip holds more than its folder: $(ls "$WORK/unzipped")"
expected_listing=$(printf '%s\n' "${PACKAGE_FILES[@]}" | sort)
[ "$(ls "$UNZIPPED" | sort)" = "$expected_listing" ] ||
    fail "the zip's folder holds $(ls "$UNZIPPED" | tr '\n' ' '), not ${PACKAGE_FILES[*]}"
# The programs are linked statically: every DLL they import is one that
# Windows has (here: Wine's system folder), none of MinGW's run-time.
SYSTEM_DLLS=$WINEPREFIX/drive_c/windows/system32
for program in "$UNZIPPED"/*.exe; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [ -n "$(find "$SYSTEM_DLLS" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
            fail "$(basename "$program") imports $dll, which Windows does not have"
    done
    echo "$(basename "$program") imports: $(x86_64-w64-mingw32-objdump -p "$program" |
        sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
done
[ "$("$WINE64" "$UNZIPPED/tarvik-cli.exe" --version 2>>"$WINE_OUT" | tr -d '\r')" = "tarvik-cli $VERSION" ] ||
    fail "the zip's tarvik-cli.exe does not say version $VERSION"

echo "== Windows package: the installer, run silently"
INSTALLED="$WINEPREFIX/drive_c/Program Files/Tarvik Updater"
INSTALLED_WINDOWS='C:\Program Files\Tarvik Updater'
SHORTCUT="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvik Updater.lnk"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvikUpdater'
# What a run that stopped half-way left in the build's prefix.
rm -rf "$INSTALLED" "$SHORTCUT"
"$WINE64" reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1 || true
timeout 120 "$WINE64" "$BUILD_DIR/packages/$PACKAGE_NAME-setup.exe" /S >>"$WINE_OUT" 2>&1 ||
    fail "the installer failed"
# Installed again over an earlier release, whose firmware must not stay
# beside the new one.
echo "an earlier release" >"$INSTALLED/TARVIK_V02_14.img"
timeout 120 "$WINE64" "$BUILD_DIR/packages/$PACKAGE_NAME-setup.exe" /S >>"$WINE_OUT" 2>&1 ||
    fail "the installer failed over an earlier installation"
for file in "${PACKAGE_FILES[@]}"; do
    cmp "$UNZIPPED/$file" "$INSTALLED/$file" || fail "installed $file differs from the zip's"
done
[ -f "$INSTALLED/uninstall.exe" ] || fail "no uninstaller in $INSTALLED"
[ ! -e "$INSTALLED/TARVIK_V02_14.img" ] || fail "the installer kept an earlier release's firmware"
[ -f "$SHORTCUT" ] || fail "no Start-menu entry $SHORTCUT"
grep -aqF "$INSTALLED_WINDOWS\TarvikUpdater.exe" "$SHORTCUT" ||
    fail "the Start-menu entry does not start $INSTALLED_WINDOWS\TarvikUpdater.exe"
"$WINE64" reg query "$UNINSTALL_KEY" 2>>"$WINE_OUT" | tr -d '\r' >"$WORK/uninstall-key.txt" ||
    fail "no uninstall key $UNINSTALL_KEY"
grep -qE "^ +DisplayVersion +REG_SZ +$VERSION\$" "$WORK/uninstall-key.txt" ||
    fail "the uninstall key lacks DisplayVersion $VERSION: $(cat "$WORK/uninstall-key.txt")"
expect_in "$WORK/uninstall-key.txt" "\"$INSTALLED_WINDOWS\uninstall.exe\" /S"
cat "$WORK/uninstall-key.txt"

echo "== Windows package: the installed tarvik-cli finds its firmware and the device"
# The log goes elsewhere, so that the uninstaller leaves nothing behind.
start_devsim installed "$PORT" --rate 9600 --firmware-version V2.14
installed_log="Z:$(echo "$WORK/installed-check.txt" | tr / '\\')"
(cd "$WORK" && timeout 600 "$WINE64" "$INSTALLED/tarvik-cli.exe" --port "$PORT" --check \
    --log "$installed_log") </dev/null >"$WORK/installed-check.out" 2>&1 ||
    fail "the installed tarvik-cli.exe failed: $(cat "$WORK/installed-check.out")"
stop_devsim installed "$PORT"
expect_in "$WORK/installed-check.txt" "Firmware version to flash: 2.15 (TARVIK_V02_15.img)"
expect_in "$WORK/installed-check.txt" "Detected baud rate: 9600"

echo "== Windows package: the installed wizard opens its window"
timeout 120 "$WINE64" "$BUILD_DIR/bin/tarvik_wizard_window_probe.exe" \
    "$INSTALLED_WINDOWS\TarvikUpdater.exe" 60 </dev/null >"$WORK/wizard.out" 2>&1 ||
    fail "the installed wizard did not open its window: $(cat "$WORK/wizard.out")"
cat "$WORK/wizard.out"

echo "== Windows package: the uninstaller, run silently"
# It runs on from a copy of itself in the temporary folder, so that it can
# remove itself: the folder goes a moment after the call returns.
timeout 120 "$WINE64" "$INSTALLED/uninstall.exe" /S >>"$WINE_OUT" 2>&1 || fail "the uninstaller failed"
for _ in $(seq 300); do
    [ -e "$INSTALLED" ] || break
    sleep 0.1
done
[ ! -e "$INSTALLED" ] || fail "the uninstaller left $INSTALLED: $(ls -A "$INSTALLED")"
[ ! -e "$SHORTCUT" ] || fail "the uninstaller left the Start-menu entry"
if "$WINE64" reg query "$UNINSTALL_KEY" >/dev/null 2>&1; then
    fail "the uninstaller left $UNINSTALL_KEY"
fi
ls -l "$BUILD_DIR/packages/$PACKAGE_NAME.zip" "$BUILD_DIR/packages/$PACKAGE_NAME-setup.exe"
echo "Windows package under Wine: all checks passed"
