#!/usr/bin/env bash
# New machine to running program: install, build, start mirelanta.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "built $build/app/mirelanta, but there is no graphical display here (DISPLAY and"
  echo "WAYLAND_DISPLAY are unset): Mirelanta is a desktop program; run this from a desktop session."
  exit 1
fi
exec "$build/app/mirelanta" "$@"
