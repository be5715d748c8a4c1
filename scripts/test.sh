#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test, then the same
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DTARNWICK_WERROR=ON
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)"
"$here/scripts/setup.sh" "$here/build-asan" -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON
ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# Fuzzing: every parser of outside input under libFuzzer for a short while (clang build).
"$here/scripts/fuzz.sh" "$here/build-fuzz"
