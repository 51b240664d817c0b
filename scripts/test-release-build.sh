#!/usr/bin/env bash
# Builds everything once more in Release with warnings as errors (benchmarks
# left out), so that no build type breaks unseen: optimisation brings warnings
# of its own. Into build-release (override with RELEASE_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RELEASE_BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRELANTA_WERROR=ON \
  -DMIRELANTA_BENCH=OFF >/dev/null
echo "building in Release"
cmake --build "$build" --parallel "$(nproc)"
