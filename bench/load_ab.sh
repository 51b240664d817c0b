#!/usr/bin/env bash
# The window during an import, two builds taking turns in one run (figures
# only): bench/load_bench.sh with PARTS=import and DEBUG=true, ROUNDS times
# for each of BASE_DIR (the baseline, e.g. main's build) and BUILD_DIR, then
# one line per run: the idle round trip (the baseline of the same run), the
# import's round trip and frames, and the window's list work during it.
# Usage: BASE_DIR=/path/to/main/build BUILD_DIR=build bash bench/load_ab.sh
#        (SHOTS=10000 IMPORT=100 ROUNDS=2; LIBRARIES keeps the made libraries)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${BASE_DIR:?BASE_DIR: the baseline build folder}
build=${BUILD_DIR:-$root/build}
rounds=${ROUNDS:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export SHOTS=${SHOTS:-10000} IMPORT=${IMPORT:-100} RUNS=1 PARTS=import DEBUG=true
echo "load-ab: $SHOTS shots, $IMPORT pictures, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for side in base build; do
    dir=$base
    [ "$side" = build ] && dir=$build
    log="$out/$side-$round.txt"
    if ! BUILD_DIR=$dir bash "$root/bench/load_bench.sh" >"$log" 2>&1; then
      echo "$side round $round failed:"
      tail -5 "$log"
      exit 1
    fi
    echo "== $side, round $round, $(grep -o 'load [0-9. ]*' "$log" | tail -1)"
    grep -E '^  (idle|import) [0-9]|list work' "$log" | sed 's/^  debug /  /'
  done
done
