#!/usr/bin/env bash
# The library window over a library of 100,000 shots, once, as a crash check:
# the short mode of bench/page_bench.sh (start, scrolling, typing into the
# search box, the memory of both processes). It fails only when the program
# crashes or the page's probe does not finish; its figures are printed for the
# log, never judged (CI may run on two cores beside other work).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
for f in "$build/app/mirelanta" "$build/bench/make_library" "$build/bench/bare_window"; do
  [ -x "$f" ] || { echo "test-large-library: $f not built (the benchmarks are part of the usual build)"; exit 1; }
done
if SHORT=1 SHOTS=${LARGE_LIBRARY_SHOTS:-100000} BUILD_DIR="$build" bash "$root/bench/page_bench.sh"; then
  echo "test-large-library: passed"
else
  echo "test-large-library: FAILED"
  exit 1
fi
