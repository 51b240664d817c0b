#!/usr/bin/env bash
# A short libFuzzer run over the messaging host's framing and message reader.
# Needs clang with its fuzzer runtime; builds into its own folder (build-fuzz).
# Fails when an input crashes the reader, hangs it or trips AddressSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELANTA_FUZZ=ON \
  -DMIRELANTA_TESTS=OFF -DMIRELANTA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_host_messages

# The run adds what it finds to the corpus: keep that out of the source tree.
corpus="$build/fuzz-corpus/host-messages"
mkdir -p "$corpus"
cp -n "$root"/host/fuzz/seeds/* "$corpus"/
mkdir -p "$build/fuzz-tmp"
echo "fuzzing the host's message reader for ${seconds}s"
TMPDIR="$build/fuzz-tmp" "$build/host/fuzz/fuzz_host_messages" -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix="$build/" -print_final_stats=1 "$corpus" 2>"$build/fuzz-host-messages.log" || {
  tail -n 60 "$build/fuzz-host-messages.log"
  echo "fuzzing found a failing input (see $build/)" >&2
  exit 1
}
grep -E '^(Done|stat::number_of_executed_units)' "$build/fuzz-host-messages.log" || true
