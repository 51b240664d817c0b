#!/usr/bin/env bash
# Builds the Debian package: installs what building needs, builds the programs
# in Release with Debian's hardening flags into build-package/ (override with
# BUILD_DIR), without tests or benchmarks, and packs them with CPack. Prints the
# package's path; install it with `apt install ./<that path>`.
# MIRELANTA_WERROR=ON makes any compiler warning fail the build, to check that
# it stays free of them; off by default, so that a packager's newer compiler
# with warnings of its own still builds the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-package}
bash "$root/scripts/deps.sh"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMIRELANTA_TESTS=OFF -DMIRELANTA_BENCH=OFF -DMIRELANTA_WERROR="${MIRELANTA_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/mirelanta_*.deb
