#!/usr/bin/env bash
# The main job on its embedded default: builds the two programs it runs (not the tests),
# starts a simulated unit as a free COM number of a private port folder (paced at the
# unit's real line rate), then identifies it, uploads the sample firmware, identifies it
# again (new serial number, time and version) and reads the firmware back, comparing it
# with the sample.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" --target tarnwick-cli --target tarnwick-unitsim
echo "tarnwick-cli and tarnwick-unitsim built in $here/build"

cli="$here/build/cli/tarnwick-cli"
unitsim="$here/build/unitsim/tarnwick-unitsim"
sample="$here/samples/261201A_dci2_5.hex" # fits hardware key 0x1010 (DCI-2 Twin), customer 5

work=$(mktemp -d)
sim=
cleanup() {
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Private folders: the demo touches neither the real port map nor the user's settings.
export TARNWICK_PORT_DIR="$work/ports" TARNWICK_CONFIG_DIR="$work/config"
export XDG_STATE_HOME="$work/state" TARNWICK_DRIVE_C="$work/station"
mkdir -p "$TARNWICK_PORT_DIR"
com=1
while [ -e "$TARNWICK_PORT_DIR/COM$com" ] || [ -L "$TARNWICK_PORT_DIR/COM$com" ]; do
    com=$((com + 1))
done

echo
echo "== a simulated ATmega128 unit (hardware key 0x1010, customer 5) on COM$com"
"$unitsim" --preset atmega128 --hw-key 0x1010 --customer 5 --fuses 2efcffc8 \
    --com "$com" --pace &
sim=$!
for _ in $(seq 100); do
    [ -L "$TARNWICK_PORT_DIR/COM$com" ] && break
    sleep 0.1
done
"$cli" ports

run() {
    echo
    echo "== tarnwick-cli $*"
    "$cli" --port "COM$com" "$@"
}
run identify
run upload "$sample"
run identify
run download "$work/readback.hex"

# The read-back must hold the sample's bytes (srec_cat as the independent reader).
srec_cat "$sample" -intel -o "$work/sample.bin" -binary
size=$(stat -c %s "$work/sample.bin")
srec_cat "$work/readback.hex" -intel -crop 0 "$size" -fill 0xFF 0 "$size" \
    -o "$work/readback.bin" -binary
cmp "$work/sample.bin" "$work/readback.bin"
echo
echo "== read back $size bytes: identical to $(basename "$sample")"
echo "== records written: $(wc -l <"$XDG_STATE_HOME/tarnwick/records.jsonl")"
