#!/usr/bin/env bash
# Short libFuzzer runs over what reads outside input: the messaging host's
# framing and message reader, the picture decoders and the strict JSON reader.
# Needs clang with its fuzzer runtime; builds into its own folder (build-fuzz).
# Fails when an input crashes a reader, hangs it, trips AddressSanitizer or
# makes one allocation far larger than the input can explain.
# test.sh: runs without the main build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELANTA_FUZZ=ON \
  -DMIRELANTA_TESTS=OFF -DMIRELANTA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_host_messages fuzz_images fuzz_json

mkdir -p "$build/fuzz-tmp"
# name, program, seeds, extra options. Inputs stay small so that the
# allocation limit means something: a 4 KiB picture cannot honestly need more
# than a few hundred megabytes.
run() {
  local name=$1 program=$2 seeds=$3
  shift 3
  # The run adds what it finds to the corpus: keep that out of the source tree.
  local corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  TMPDIR="$build/fuzz-tmp" "$program" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$build/$name-" -print_final_stats=1 "$@" "$corpus" 2>"$build/fuzz-$name.log"
}
host-messages() { run host-messages "$build/host/fuzz/fuzz_host_messages" "$root/host/fuzz/seeds"; }
images() {
  run images "$build/fuzz/fuzz_images" "$root/fuzz/seeds/images" -max_len=4096 -malloc_limit_mb=400 -rss_limit_mb=1500
}
json() {
  run json "$build/fuzz/fuzz_json" "$root/fuzz/seeds/json" -max_len=65536 -malloc_limit_mb=64 -rss_limit_mb=1024
}
names=(host-messages images json)
# Each run is one process on one core: with a core to spare for each they run
# side by side, each for its full time, instead of one after another.
side_by_side=$(($(nproc) > ${#names[@]}))
failed=()
pids=()
for i in "${!names[@]}"; do
  if ((side_by_side)); then
    "${names[$i]}" &
    pids[i]=$!
  else
    "${names[$i]}" || failed+=("${names[$i]}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
for name in "${names[@]}"; do
  if [[ " ${failed[*]} " == *" $name "* ]]; then
    tail -n 60 "$build/fuzz-$name.log"
    echo "fuzzing $name found a failing input (see $build/)" >&2
  else
    echo "$name:"
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz-$name.log" || true
  fi
done
((${#failed[@]} == 0))
