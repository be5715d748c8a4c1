#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test, checks the Debian package
# of that build, then runs the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes the parsers of outside input.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DTARNWICK_WERROR=ON
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)"

# Packaging: the Debian package of the plain build, installed into a scratch root and run
# from there (scripts/package_check.sh).
bash "$here/scripts/package_check.sh" "$here/build"

"$here/scripts/setup.sh" "$here/build-asan" -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON
ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# Fuzzing: every parser of outside input under libFuzzer for a short while (clang build).
"$here/scripts/fuzz.sh" "$here/build-fuzz"
