#!/usr/bin/env bash
# Builds the packages in a Release build (build-release, or
# $TARVIK_PACKAGE_BUILD; no tests) and checks
# them: the tarball holds the program folder; the Debian package passes
# lintian without errors, installs with its dependencies, and then
# tarvik-cli --version, man -w and the firmware beside the installed programs
# work; the package is removed again however the check ends. Needs root (or
# sudo) for the install; refuses to run over an installed tarvik-updater.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tarvik_install_packages
tarvik_install_packaging_packages
build=${TARVIK_PACKAGE_BUILD:-$TARVIK_ROOT/build-release}
package=tarvik-updater
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    echo "package_test: $package is installed already; the check installs and removes it," \
         "so remove it first" >&2
    exit 1
fi

echo "== Release build and packages"
cmake -S "$TARVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$TARVIK_JOBS"
rm -rf "$build/packages"
(cd "$build" && cpack >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(echo "$build"/packages/${package}_"$version"_*.deb)
tarball=$(echo "$build"/packages/$package-"$version"-linux-*.tar.gz)
ls -l "$deb" "$tarball"

work=$(mktemp -d)
installed=0
devsim_pid=""
cleanup() {
    if [ -n "$devsim_pid" ]; then
        kill "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
    if [ "$installed" -eq 1 ]; then
        echo "== removing $package"
        $sudo dpkg --purge "$package" >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== the tarball: the program folder"
tar -xzf "$tarball" -C "$work"
folder=$work/$(basename "$tarball" .tar.gz)
for file in TarvikUpdater tarvik-cli tarvik-devsim TARVIK_V02_15.img TARVIK_DSP_V01_04.dsp \
            copyright man/man1/tarvik-cli.1.gz man/man1/tarvik-devsim.1.gz; do
    [ -e "$folder/$file" ] || { echo "package_test: the tarball lacks $file" >&2; exit 1; }
done
[ "$("$folder/tarvik-cli" --version)" = "tarvik-cli $version" ]
man -M "$folder/man" -w tarvik-cli

echo "== lintian"
lintian --fail-on error "$deb"

echo "== installing $deb"
installed=1
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >/dev/null
[ "$(tarvik-cli --version)" = "tarvik-cli $version" ]
[ "$(tarvik-devsim --version)" = "tarvik-devsim $version" ]
man -w tarvik-cli
man -w tarvik-devsim

# The installed programs find the firmware beside their real files through the
# links in /usr/bin: a connection check against the installed simulator.
echo "== connection check with the installed programs"
mkfifo "$work/ready"
tarvik-devsim --pty "$work/tty" >"$work/ready" &
devsim_pid=$!
# Held open while the simulator runs, so that nothing it prints can break it.
exec 3<"$work/ready"
read -r ready <&3
echo "$ready"
tarvik-cli --device "$work/tty" --check --log "$work/check.log"
grep -qx "Firmware version to flash: 2.15 (TARVIK_V02_15.img)" "$work/check.log"
echo "package_test: all checks passed"
