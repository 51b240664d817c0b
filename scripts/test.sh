#!/usr/bin/env bash
# New machine to passing tests: install, build, run every suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
for extra in "$root"/scripts/test-*.sh; do
  [ -e "$extra" ] && bash "$extra"
done
