#!/usr/bin/env bash
# Configures and builds everything into build/ (override with BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# MIRELANTA_DEBIAN_FLAGS=1 (CI) compiles with Debian's hardening flags, as the
# package is built (scripts/package.sh), so that a warning they bring fails here
# too; without debugging information, which changes no warning. They count
# when the build folder is first configured.
if [ -n "${MIRELANTA_DEBIAN_FLAGS:-}" ]; then
  flags() { DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get "$1"; }
  CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" LDFLAGS=$(flags LDFLAGS)
  export CFLAGS CXXFLAGS LDFLAGS
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DMIRELANTA_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
