#!/usr/bin/env bash
# Every test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder of its own (build-asan): reads
# of freed memory, overflows, leaks and undefined behaviour fail the test that
# meets them. Only the test suites are built (no benchmarks, no page).
# SANITIZE_BUILD_DIR moves the folder; SANITIZE_JOBS sets the build's and the
# tests' parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$root/build-asan}
jobs=${SANITIZE_JOBS:-$(nproc)}

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# -O1 and line tables only: the build is most of the cost, and a report needs
# no more than file and line.
optimise="-O1 -g1 -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIRELANTA_BENCH=OFF -DMIRELANTA_WERROR=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimise" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
mapfile -t targets < <(cmake --build "$build" --target help | awk -F: '/^test_[a-z_]+:/ {print $1}')
((${#targets[@]} > 0)) || { echo "test-sanitizers: no test suites found in $build"; exit 1; }
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout $((${MIRELANTA_TEST_STEP_LIMIT:-1800} / 2))
