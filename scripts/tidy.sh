#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the sources a build compiled (its
# compile_commands.json): the named folders of the tree, or all of them. Files the build
# generates are not checked; headers are checked as far as HeaderFilterRegex reaches.
# Any diagnostic fails the script.
# Usage: scripts/tidy.sh BUILD_DIR [FOLDER...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
folders=("$@")
if ((${#folders[@]} == 0)); then
    folders=(platform hexfile archive product link front cli window unitsim tests bench fuzz)
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: no compile_commands.json in $build" >&2
    exit 1
fi

# One anchored pattern per source of the named folders the build compiled.
mapfile -t patterns < <(python3 - "$build/compile_commands.json" "$here" "${folders[@]}" <<'PY'
import json, re, sys
database, root, *folders = sys.argv[1:]
inside = re.compile(rf"^{re.escape(root)}/({'|'.join(map(re.escape, folders))})/")
files = {entry["file"] for entry in json.load(open(database))}
for name in sorted(f for f in files if inside.match(f)):
    print(f"^{re.escape(name)}$")
PY
)
if ((${#patterns[@]} == 0)); then
    echo "tidy: no sources of ${folders[*]} in $build" >&2
    exit 1
fi
log="$build/tidy.log"
# run-clang-tidy fails only when clang-tidy cannot run; a warning is a finding as well.
# run-clang-tidy colours its output always; the log keeps plain text.
status=0
run-clang-tidy -p "$build" -j"$(nproc)" -quiet "${patterns[@]}" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$log" || status=$?
if ((status != 0)) || grep -qE ': (warning|error): ' "$log"; then
    grep -E -A3 ': (warning|error): ' "$log" >&2 || tail -n 60 "$log" >&2
    echo "tidy: findings in ${folders[*]} (log $log)" >&2
    exit 1
fi
echo "tidy: ${folders[*]} clean"
