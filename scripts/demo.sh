#!/usr/bin/env bash
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tarvik_install_packages
tarvik_build "$TARVIK_ROOT/build"
echo "The update controller is not built yet; nothing to demonstrate so far."
