#!/usr/bin/env bash
# Runs a build's tests on a busy machine: ctest with twice as many jobs as cores while one
# busy process per core runs beside it, all pinned to the same cores (by default 0-3, a
# small machine on a bigger one). Not part of scripts/test.sh.
# Usage: scripts/load_test.sh BUILD_DIR [ctest options...]
#   LOAD_CPUS=0-1 scripts/load_test.sh build -R Worker --repeat until-fail:20
# A ThreadSanitizer build also needs TSAN_OPTIONS, `setarch "$(uname -m)" -R` and -L tsan,
# as in scripts/test.sh; they pass through (the environment, and the options after the folder).
set -euo pipefail
build=${1:?build folder}
shift
cpus=${LOAD_CPUS:-0-3}
cores=$(taskset -c "$cpus" nproc)

busy=()
stop_busy() {
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_busy EXIT
for ((i = 0; i < cores; i++)); do
    taskset -c "$cpus" sh -c 'while :; do :; done' &
    busy+=($!)
done

taskset -c "$cpus" ctest --test-dir "$build" --output-on-failure -j"$((2 * cores))" "$@"
