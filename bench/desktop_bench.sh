#!/usr/bin/env bash
# Speed of the desktop program, measured on the real program, page and core under
# Xvfb in a temporary home (not run by CI; figures only, never a pass/fail):
#  1. cold start to the main window's page loaded, empty library (median of runs);
#  2. `list_shots` for a library of SHOTS shots through the real bridge until the
#     page holds the parsed array; then the same call split: the reply (the core's
#     lock + JSON text, then a token), the fetch of the text from the page scheme
#     (large answers only), the page's JSON.parse. make_library also times the
#     core's part in-process on the same library.
# Usage: BUILD_DIR=build bash bench/desktop_bench.sh   (SHOTS, RUNS, COLD_RUNS; 0 skips)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
shots=${SHOTS:-100000}
runs=${RUNS:-5}
cold_runs=${COLD_RUNS:-7}
for f in "$program" "$maker"; do [ -x "$f" ] || { echo "desktop-bench: $f not built"; exit 1; }; done
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "desktop-bench: $tool missing (scripts/deps.sh installs it)"; exit 1; }
done

if [ -z "${MIRELANTA_IN_TEST_BUS:-}" ]; then
  # The session bus and its services report what they start: keep only the rest.
  MIRELANTA_IN_TEST_BUS=1 dbus-run-session -- bash "$0" "$@" 2>&1 |
    grep --line-buffered -v '^dbus-daemon\|^SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi

session_name=desktop-bench
# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"

write_probe() {  # mode
  { printf 'const PROBE = {"mode":"%s","runs":%d,"shots":%d};\n' "$1" "$runs" "$shots"
    cat "$root/bench/desktop_probe.js"; } >"$t/probe.js"
  : >"$t/probe.txt"
}

# Starts the program, waits for it to end; prints ms from start to the page loaded.
start_to_loaded() {  # seconds allowed
  local start_ns loaded_ms code=0
  start_ns=$(date +%s%N)
  "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  timeout "$1" tail --pid="$app_pid" -f /dev/null || fail "program did not end within $1 s"
  wait "$app_pid" || code=$?
  app_pid=""
  grep -q '^probe-error\|^bad-answer' "$t/probe.txt" && fail "probe: $(grep '^probe-error\|^bad-answer' "$t/probe.txt")"
  [ "$code" -eq 0 ] || fail "program ended with $code"
  loaded_ms=$(awk '/^loaded-at / {print $2; exit}' "$t/probe.txt")
  [ -n "$loaded_ms" ] || fail "the page never reported"
  echo $((loaded_ms - start_ns / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# 1. Cold start, empty library. The first start also creates the library and the
#    web view's storage; the others start with them in place.
if [ "$cold_runs" -gt 0 ]; then
  fresh_home empty
  write_probe cold
  first=$(start_to_loaded 60)
  times=()
  for _ in $(seq "$cold_runs"); do
    write_probe cold
    times+=("$(start_to_loaded 60)")
  done
  echo "cold start to the loaded page, empty library: median $(printf '%s\n' "${times[@]}" | median) ms" \
    "(runs: ${times[*]} ms; very first start with a new library: $first ms)"
fi

# 2. list_shots for $shots shots.
fresh_home big
made=$(date +%s%N)
"$maker" "$lib" "$shots" "$runs" | sed 's/^/  /'
echo "  (library of $shots shots made in $(( ($(date +%s%N) - made) / 1000000 )) ms)"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
write_probe list
big_start=$(start_to_loaded 600)
grep -q '^done$' "$t/probe.txt" || fail "the listing runs did not finish"
awk '/^ping / { printf "  bridge round trip of a small command: %s ms\n", $2 }
  /^run / { printf "  run %d: page holds the parsed array after %s ms  (reply %s ms, fetch of the text %s ms, JSON.parse %s ms, %d chars)\n", $2, $4, $6, $8, $10, $12 }' "$t/probe.txt"
col() { awk -v c="$1" '/^run / {print $c}' "$t/probe.txt" | median; }
echo "list_shots, $shots shots, through the bridge into the page: median $(col 4) ms" \
  "(split: reply with the token $(col 6) ms, fetch of the text $(col 8) ms, JSON.parse $(col 10) ms)"
echo "  (start to the loaded page with this library: $big_start ms)"
