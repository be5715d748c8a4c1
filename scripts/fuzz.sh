#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (the core, the harnesses and their
# seed corpora only) and runs each for a short while, one per core at a time, under
# AddressSanitizer and UndefinedBehaviorSanitizer, so that a regression in a parser of outside
# input shows.
# Usage: scripts/fuzz.sh [BUILD_DIR]; TARNWICK_FUZZ_SECONDS sets the time per harness
# (default 15). A finding stops the script; its input is in BUILD_DIR/fuzz/artifacts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
seconds=${TARNWICK_FUZZ_SECONDS:-15}
"$here/scripts/setup.sh" "$build" -DTARNWICK_FUZZ=ON -DTARNWICK_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++-14

fuzz="$build/fuzz"
mkdir -p "$fuzz/artifacts"
# One harness per core at a time: each is a single process, and none is timed against another.
jobs=$(nproc)
run() {
    local name=$1
    # New inputs go into the first folder; the seeds stay as the build wrote them.
    mkdir -p "$fuzz/corpus/$name"
    # Any single allocation above 64 MB is a finding: no parser needs that much.
    "$fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=64 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$fuzz/artifacts/$name-" \
        "$fuzz/corpus/$name" "$fuzz/seeds/$name" >"$fuzz/$name.log" 2>&1
}
names=()
for harness in "$fuzz"/*_fuzz; do
    names+=("$(basename "$harness" _fuzz)")
done
for ((first = 0; first < ${#names[@]}; first += jobs)); do
    batch=("${names[@]:first:jobs}")
    pids=()
    for name in "${batch[@]}"; do
        run "$name" &
        pids+=($!)
    done
    failed=()
    for i in "${!batch[@]}"; do
        wait "${pids[i]}" || failed+=("${batch[i]}")
    done
    for name in "${failed[@]}"; do
        tail -n 60 "$fuzz/$name.log" >&2
        echo "fuzz: $name found a problem (log $fuzz/$name.log)" >&2
    done
    ((${#failed[@]} == 0)) || exit 1
    for name in "${batch[@]}"; do
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$fuzz/$name.log")
        echo "fuzz: $name ran ${runs:-?} inputs in ${seconds}s without a finding"
    done
done
