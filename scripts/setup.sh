#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (only those missing),
# then configures and builds into the given folder: everything, or only the targets named.
# Usage: scripts/setup.sh BUILD_DIR [--target NAME]... [extra cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
targets=()
while [ "${1-}" = --target ]; do
    targets+=("${2:?target name}")
    shift 2
done

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
