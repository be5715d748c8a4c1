#!/usr/bin/env bash
# The main job on its embedded default: builds Tarnwick, then reads the sample firmware
# shipped in samples/ and writes it back as Intel HEX, printing what was read.
# (Grows with the project: later a simulated unit will be programmed here.)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
out=$(mktemp --suffix=.hex)
trap 'rm -f "$out"' EXIT
"$here/build/cli/tarnwick-cli" convert "$here/samples/blink_m128.hex" "$out"
echo "first records written:"
head -n 4 "$out"
