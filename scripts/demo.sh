#!/usr/bin/env bash
# Installs what is missing, builds, and shows the most the updater can do so far:
# the UECP frames of a version query and its answers, as they travel on the wire,
# cut out of a byte stream and decoded by the program's own frame code.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tarvik_install_packages
tarvik_build "$TARVIK_ROOT/build"

framedump="$TARVIK_ROOT/build/bin/tarvik-framedump"

echo
echo "== A version query and the device's replies, as the update log writes them"
"$framedump" <<'FRAMES'
-> FE,00,00,01,05,2D,03,52,53,7E,5A,E4,FF
<- FE,00,00,01,02,18,00,63,E1,FF
<- FE,00,00,01,02,18,00,52,53,FF
<- FE,00,00,01,02,18,03,53,82,FF
<- FE,00,00,01,02,18,00,63,E2,FF
FRAMES

echo
echo "== Sequence counters 254, 253 and 16: start, stop and escape bytes are stuffed"
"$framedump" <<'FRAMES'
-> FE,00,00,FD,01,05,2D,03,52,53,7E,FD,02,95,FF
-> FE,00,00,FD,00,05,2D,03,52,53,7E,27,17,FF
-> FE,00,00,10,05,2D,03,52,53,7E,D5,FD,01,FF
FRAMES

echo
echo "== Raw bytes from a noisy line: noise, a frame cut short by a new start byte, a bare FE FF"
printf '\x12\x34\xfe\x00\x00\xfe\x00\x00\x01\x02\x18\x00\x63\xe1\xff\x55\xfe\xff' | "$framedump"

echo
echo "Any capture can be shown the same way: $framedump FILE (raw bytes or hex lines)."
echo "Still to come: the simulated device (tarvik-devsim) and the headless front end"
echo "(tarvik-cli), with which this script will detect the device, flash the bundled"
echo "demo firmware, find the device again and show its new version and the update log."
