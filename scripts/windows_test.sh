#!/usr/bin/env bash
# The Windows stage: builds the Windows programs into WINDOWS_BUILD (scripts/windows_build.sh),
# runs the core's tests there under Wine, tarnwick-cli.exe end to end beside the Linux build's
# programs (tests/windows/wine_e2e.py), then makes the installer and the zip and installs them
# (scripts/windows_package_check.sh), each in a Wine prefix of its own.
# Usage: scripts/windows_test.sh WINDOWS_BUILD LINUX_BUILD [extra cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
windows=${1:?Windows build folder}
linux=${2:?Linux build folder (tarnwick-cli and tarnwick-unitsim)}
shift 2
bash "$here/scripts/windows_build.sh" "$windows" "$@"
windows=$(cd "$windows" && pwd)

# The build's own prefix serves its ctest. wineserver is started first, its output to a
# file: it reports at length whenever a device it opened closes.
export WINEPREFIX=$windows/wineprefix WINEDEBUG=-all
# The server ends at once in a prefix folder that is not there yet (a fresh build).
mkdir -p "$WINEPREFIX"
stop_wine() {
    # The server ends by a signal: its status says nothing of the tests.
    wineserver -k 2>/dev/null || true
    wait || true
}
# The build ran the test programs to list their tests: the server they started ends a few
# seconds after them. Started beside it, ours would end at once and leave the tests a server
# that comes and goes; so that one is waited for (a minute at most: nothing of the build may
# still run then), and ours must still be running after.
timeout 60 wineserver -w || wineserver -k 2>/dev/null || true
wineserver -f -p >"$windows/wineserver.log" 2>&1 &
server=$!
trap stop_wine EXIT
# Makes or brings up to date the prefix and starts Wine's own services, whose output goes to
# a file: started by a test instead, they inherit ctest's pipe and keep it open after the
# test has ended, and ctest waits for them.
"$windows/wine_run" cmd /c exit </dev/null >"$windows/wine_start.log" 2>&1
if ! kill -0 "$server" 2>/dev/null; then
    echo "windows_test: the Wine server of $WINEPREFIX did not stay up" >&2
    cat "$windows/wineserver.log" >&2
    exit 1
fi
rm -f "$windows/wine_restarts.log"
ctest --test-dir "$windows" --output-on-failure -j"$(nproc)"
if [ -f "$windows/wine_restarts.log" ]; then
    echo "Test programs that Wine did not start and that ran again:"
    cat "$windows/wine_restarts.log"
fi
stop_wine
trap - EXIT

unset WINEPREFIX
python3 "$here/tests/windows/wine_e2e.py" "$windows/cli/tarnwick-cli.exe" \
    "$linux/cli/tarnwick-cli" "$linux/unitsim/tarnwick-unitsim" "$here"
bash "$here/scripts/windows_package_check.sh" "$windows"
