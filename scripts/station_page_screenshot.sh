#!/usr/bin/env bash
# Takes the station guide's screenshot of its page (docs/station_page.png): a station with
# --listen serving two simulated units, seen in a real headless Chromium at 1920x1080 while
# one unit is being programmed and the other has just failed. The browser test of the page
# takes it on its way.
# Usage: scripts/station_page_screenshot.sh BUILD_DIR [PNG]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
png=${2:-$here/docs/station_page.png}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$here/tests/cli/station_page_test.py" "$build/cli/tarnwick-cli" \
    "$build/unitsim/tarnwick-unitsim" "$here/samples" --screenshot "$png"
echo "written: $png"
