# Shared by test.sh and demo.sh: install what a fresh Debian 12 machine lacks,
# then configure and build one build tree with CMake and Ninja.

TARVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TARVIK_JOBS=${TARVIK_JOBS:-$(nproc)}
# Tests at once: the real-time tests mostly sleep, so more than the cores. In
# the normal build eight a core still left half the cores idle on average, but
# the wizard's tests draw every page at several scales, and together they
# starved the simulated devices of the detection's answer time when the machine
# had other work: six a core. Under the sanitizers each test does several times
# the work: at four a core the cores were full, and a simulated device
# restarting into its boot loader, or one at 19200 baud, was now and then not
# heard in time. Three a core.
TARVIK_TEST_JOBS=${TARVIK_TEST_JOBS:-$((6 * TARVIK_JOBS))}
TARVIK_SANITIZER_TEST_JOBS=${TARVIK_SANITIZER_TEST_JOBS:-$((3 * TARVIK_JOBS))}

# mold links the native build trees (cmake/CompileOptions.cmake uses it when it
# is there): linking the test programs with their debug information is a large
# part of every build.
# ser2net and sredird are serial device servers (RFC 2217) in front of the
# simulated encoder in the remote-line tests; they start their own in the
# foreground, sredird behind socat (it serves one connection on its stdin and
# stdout, as inetd starts it).
# ansible-core runs the Ansible collection's playbook against simulated sites
# and its sanity tests (ansible-playbook, ansible-test, ansible-doc);
# python3-pycodestyle and yamllint check its Python and YAML files.
TARVIK_PACKAGES=(
    cmake ninja-build g++ pkg-config mold
    libgtest-dev libgmock-dev libtinyxml2-dev libcli11-dev libbenchmark-dev
    qt6-base-dev qt6-qpa-plugins fonts-dejavu-core qt6-translations-l10n
    clang libclang-rt-14-dev
    help2man
    ser2net sredird socat
    libssl-dev nlohmann-json3-dev
    ansible-core python3-pycodestyle yamllint
)

# The packaging check only: dpkg-shlibdeps for the Debian package's
# dependencies, lintian (which uses file), and man to find the manual pages.
TARVIK_PACKAGING_PACKAGES=(dpkg-dev lintian file man-db)

# The Windows step only: the MinGW-w64 cross-compiler (POSIX thread model) and
# Wine to run what it builds; xz-utils unpacks the source of tinyxml2, which the
# cross-build compiles itself; zip and NSIS make the Windows package, unzip
# checks it, and Xvfb is the X server the wizard's tests and the installed
# wizard show their windows on.
TARVIK_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 xz-utils zip unzip nsis xvfb)
TARVIK_WINDOWS_DEPS_DIR=$TARVIK_ROOT/build-windows-deps

# The load check only (scripts/load_test.sh): stress-ng keeps every core busy
# beside the tests.
TARVIK_LOAD_PACKAGES=(stress-ng)

tarvik_install_packages() {
    tarvik_install_package_list "${TARVIK_PACKAGES[@]}"
}

tarvik_install_packaging_packages() {
    tarvik_install_package_list "${TARVIK_PACKAGING_PACKAGES[@]}"
}

tarvik_install_load_packages() {
    tarvik_install_package_list "${TARVIK_LOAD_PACKAGES[@]}"
}

tarvik_install_windows_packages() {
    tarvik_install_package_list "${TARVIK_WINDOWS_PACKAGES[@]}"
}

# tinyxml2 exists in Debian for the build machine only; the cross-build compiles
# its source, taken from Debian's source package through apt with a source list
# of its own (the machine's list with deb-src for deb), so the machine's apt
# set-up is left as it is.
tarvik_fetch_tinyxml2_source() {
    local target=$TARVIK_WINDOWS_DEPS_DIR/tinyxml2
    if [ -f "$target/tinyxml2.cpp" ]; then
        return 0
    fi
    local apt_dir=$TARVIK_WINDOWS_DEPS_DIR/apt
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

# tarvik_install_package_list PACKAGE...: installs those that are missing.
tarvik_install_package_list() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# tarvik_build DIR [cmake options...]
tarvik_build() {
    local dir=$1
    shift
    cmake -S "$TARVIK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$TARVIK_JOBS"
}

# tarvik_start_xvfb FOLDER: an X server of the caller's own on a display it
# picks itself (for the Windows wizard under Wine); exports DISPLAY and sets
# TARVIK_XVFB_PID, which the caller stops. Its messages go to FOLDER/xvfb.err.
tarvik_start_xvfb() {
    local folder=$1
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$folder/xvfb.display" \
        2>"$folder/xvfb.err" &
    TARVIK_XVFB_PID=$!
    local _
    for _ in $(seq 100); do
        [ -s "$folder/xvfb.display" ] && break
        sleep 0.1
    done
    if [ ! -s "$folder/xvfb.display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$folder/xvfb.err" >&2
        return 1
    fi
    DISPLAY=:$(head -1 "$folder/xvfb.display")
    export DISPLAY
}
