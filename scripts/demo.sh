#!/usr/bin/env bash
# The main job on its embedded default. Grows with the project.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
echo "tarnwick built in $here/build"
