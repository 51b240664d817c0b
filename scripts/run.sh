#!/usr/bin/env bash
# New machine to running program: install, build, start mirelanta.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
if [ -x "$build/app/mirelanta" ]; then
  exec "$build/app/mirelanta" "$@"
fi
echo "built; the desktop program is not part of this build yet"
