#!/usr/bin/env bash
# Takes the window guide's screenshots: under Xvfb, against a simulated unit
# paced at the line rate, one during an upload started with F11, one of the unit
# identified afterwards, and one of the test station (memory and EEPROM tools) in
# automatic mode with the unit identified and its firmware found.
# Usage: scripts/window_screenshots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
mkdir -p "${2:?output folder}"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export TARNWICK_PORT_DIR=$work/ports TARNWICK_CONFIG_DIR=$work/config
export TARNWICK_DRIVE_C=$work/station XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=xcb
mkdir -p "$TARNWICK_PORT_DIR" "$TARNWICK_CONFIG_DIR"
firmware=$work/261201A_dci2_5.hex
srec_cat -generate 0 0x10000 -repeat-string "tarnwick firmware " -o "$firmware" -intel
printf '[BOOTLOADER]\nComPort=3\nLeft=0\nTop=0\nDir=%s\n' "$firmware" \
    > "$TARNWICK_CONFIG_DIR/Tarnwick_v2.1.ini"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1000x460x24 3>"$work/display" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=:$(head -n1 "$work/display")

"$build/unitsim/tarnwick-unitsim" --com 3 --hw-key 0x1010 --customer 5 --fuses 2efcffc8 \
    --pace > "$work/unitsim.out" 2>&1 &
unit_pid=$!
pids+=($unit_pid)
sleep 1
"$build/window/tarnwick" > "$work/window.out" 2>&1 &
window_pid=$!
pids+=($window_pid)
sleep 3

window=$(xdotool search --name "Tarnwick 2.1" | head -n1)
xdotool key F11
sleep 4
import -window "$window" "$out/window_upload.png"
for _ in $(seq 60); do
    grep -q '"Command":"upload"' "$XDG_STATE_HOME/tarnwick/records.jsonl" 2>/dev/null && break
    sleep 1
done
sleep 2
import -window "$window" "$out/window_identified.png"

# The test station: the window started again with the station's marker, in automatic
# mode, with a directory table that finds the firmware just uploaded.
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
mkdir -p "$TARNWICK_DRIVE_C"
echo TEST_ENABLE > "$TARNWICK_DRIVE_C/test_wendol.txt"
echo "0x1010 | * | $work/ | hex" > "$TARNWICK_CONFIG_DIR/auto_directories.txt"
printf '[BOOTLOADER]\nComPort=3\nLeft=0\nTop=0\nAuto=1\nAutoUpload=1\n' \
    > "$TARNWICK_CONFIG_DIR/Tarnwick_v2.1.ini"
"$build/window/tarnwick" > "$work/window_station.out" 2>&1 &
pids+=($!)
sleep 3
kill -USR1 "$unit_pid"   # power-cycles the unit: the waiting window connects to it
sleep 6
window=$(xdotool search --name "Tarnwick 2.1" | head -n1)
import -window "$window" "$out/window_test_mode.png"
echo "$out/window_upload.png $out/window_identified.png $out/window_test_mode.png"
