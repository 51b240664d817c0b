#!/usr/bin/env bash
# Builds the programs and their libraries once more in Release with warnings as
# errors, so that no build type breaks unseen: optimisation brings warnings of
# its own. Test suites and benchmarks are left out to keep CI within its time on
# a two-core machine (the usual build compiles them with warnings as errors).
# Into build-release (override with RELEASE_BUILD_DIR).
# test.sh: runs without the main build
set -euo pipefail
if [ "${BUILD_TYPE:-}" = Release ]; then
  echo "release build: the main build is Release already"
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RELEASE_BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRELANTA_WERROR=ON \
  -DMIRELANTA_TESTS=OFF -DMIRELANTA_BENCH=OFF >/dev/null
echo "building in Release"
cmake --build "$build" --parallel "$(nproc)"
