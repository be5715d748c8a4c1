#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test, checks the Debian package
# of that build, then runs the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded ones under ThreadSanitizer, fuzzes the parsers of
# outside input, builds the Windows programs and tests them under Wine, and runs clang-tidy
# over the tree. Every build carries line tables only (TARNWICK_LINE_TABLES): enough for a
# report's file and line, a quarter less compile time than full debug information.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DTARNWICK_WERROR=ON -DTARNWICK_LINE_TABLES=ON
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)"

# Packaging: the Debian package of the plain build, installed into a scratch root and run
# from there (scripts/package_check.sh).
bash "$here/scripts/package_check.sh" "$here/build"

# The benchmarks that only run by hand are left out of it.
"$here/scripts/setup.sh" "$here/build-asan" -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON \
    -DTARNWICK_BENCH=OFF -DTARNWICK_LINE_TABLES=ON
ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# ThreadSanitizer: the tests with threads (label tsan: link, jobs, station), in a build of
# only what they run. A report stops the test and fails it. GCC's runtime cannot map its
# shadow under the wider address randomisation of newer kernels, so it runs without it.
tsan_targets=()
for t in link_tests link_unit_tests jobs_rules_test jobs_unit_test \
    cli_unit_tests station_loop_tests tarnwick-cli tarnwick-unitsim; do
    tsan_targets+=(--target "$t")
done
"$here/scripts/setup.sh" "$here/build-tsan" "${tsan_targets[@]}" -DTARNWICK_WERROR=ON \
    -DTARNWICK_TSAN=ON -DTARNWICK_LINE_TABLES=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
    setarch "$(uname -m)" -R \
    ctest --test-dir "$here/build-tsan" -L tsan --output-on-failure -j"$(nproc)"

# Fuzzing: every parser of outside input under libFuzzer for a short while (clang build),
# a harness per core at once.
"$here/scripts/fuzz.sh" "$here/build-fuzz"

# Windows: tarnwick-cli.exe and the core's tests cross-built with mingw-w64 and run under
# Wine, the program end to end beside the plain build's (scripts/windows_test.sh).
bash "$here/scripts/windows_test.sh" "$here/build-win" "$here/build" -DTARNWICK_WERROR=ON \
    -DTARNWICK_LINE_TABLES=ON

# clang-tidy with .clang-tidy over the sources the plain build compiled, and over the
# harnesses, which only the fuzzing build compiles; a finding fails. It runs last and alone:
# beside the tests, even in the idle scheduling class, it made timing tests fail.
bash "$here/scripts/tidy.sh" "$here/build"
bash "$here/scripts/tidy.sh" "$here/build-fuzz" fuzz
