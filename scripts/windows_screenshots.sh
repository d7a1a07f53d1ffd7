#!/usr/bin/env bash
# Pictures of every page state of the Windows wizard (the property sheet drawn
# by Wine, as the wizard's test program shows each state of the flow's table)
# at 96 and 192 dpi, in English and German, into docs/screenshots/windows/.
# Needs the cross-build that scripts/windows_test.sh configures (build-windows);
# builds only the wizard's test program. Not part of scripts/test.sh.
#   scripts/windows_screenshots.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD_DIR=$TARVIK_ROOT/build-windows
OUT_DIR=$TARVIK_ROOT/docs/screenshots/windows
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    echo "no cross-build in $BUILD_DIR: run scripts/windows_test.sh first" >&2
    exit 1
fi
tarvik_install_windows_packages
cmake --build "$BUILD_DIR" -j "$TARVIK_JOBS" --target tarvik_win32_wizard_tests

# A prefix of its own, so that the tests' prefix keeps the system's 96 dpi.
export WINEPREFIX=$BUILD_DIR/wineprefix-screenshots
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

WORK=$(mktemp -d)
xvfb_pid=""
cleanup() {
    "$WINESERVER" -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
tarvik_start_xvfb "$WORK"
xvfb_pid=$TARVIK_XVFB_PID

"$WINE64" wineboot -i >/dev/null 2>&1
# No window manager on Xvfb: Wine draws the windows' frames and captions
# itself, as Windows does.
"$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null

# shoot DPI FOLDER: every page state in both languages at DPI.
shoot() {
    local dpi=$1 folder=$2
    "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
    # The system's DPI is read as Wine starts.
    "$WINESERVER" -k >/dev/null 2>&1 || true
    local index=0 language
    for language in en de; do
        local target=$folder/$language
        rm -rf "$target"
        mkdir -p "$target" "$WORK/$dpi-$language"
        TARVIK_SCREENSHOT_DIR="Z:${WORK//\//\\}\\$dpi-$language" \
            "$WINE64" "$BUILD_DIR/bin/tarvik_win32_wizard_tests.exe" \
            --gtest_filter="Languages/Win32WizardPageStates.*/$index" >"$WORK/$dpi-$language.out" 2>&1 ||
            { cat "$WORK/$dpi-$language.out" >&2; exit 1; }
        local shot
        for shot in "$WORK/$dpi-$language"/*.bmp; do
            python3 "$TARVIK_ROOT/scripts/bmp_to_png.py" "$shot" "$target/$(basename "${shot%.bmp}").png"
        done
        index=$((index + 1))
    done
}

shoot 96 "$OUT_DIR"
shoot 192 "$OUT_DIR/2x"
echo "Screenshots in $OUT_DIR (96 dpi) and $OUT_DIR/2x (192 dpi)"
