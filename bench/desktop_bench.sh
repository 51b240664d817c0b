#!/usr/bin/env bash
# Speed of the desktop program, measured on the real program, page and core under
# Xvfb in a temporary home (not run by CI; figures only, never a pass/fail):
#  1. cold start to the main window's page loaded, empty library (median of runs);
#  2. For a library of SHOTS shots: the page's own reload (`reload_library`, on a
#     "library-changed" event after one shot was renamed) until the first page of
#     cards shows the change; `list_shots` through the real bridge until the
#     page holds the parsed array (and the next frame); both ways in one run:
#     through the answer channel (the web-process extension parses the text into
#     the page) and through WebKit's loader (the extension left out: the page
#     fetches the text from the page scheme and parses it). Then the same call
#     split: the reply, the fetch, the page's JSON.parse, and the extension's own
#     parse. The web process's memory while the page holds the library it loaded
#     at start. make_library times the core's part in-process on the same library.
# Usage: BUILD_DIR=build bash bench/desktop_bench.sh   (SHOTS, RUNS, COLD_RUNS; 0 skips)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=desktop-bench
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
shots=${SHOTS:-100000}
runs=${RUNS:-5}
cold_runs=${COLD_RUNS:-7}
need_built "$program" "$maker"
need_tools Xvfb dbus-run-session pgrep

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"

write_probe() {  # mode
  probe_file "{\"mode\":\"$1\",\"runs\":$runs,\"shots\":$shots,\"hold_ms\":1500}" "$root/bench/desktop_probe.js"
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

# 2. list_shots for $shots shots, through the answer channel and through the loader.
fresh_home big
made=$(date +%s%N)
"$maker" "$lib" "$shots" "$runs" | sed 's/^/  /'
echo "  (library of $shots shots made in $(( ($(date +%s%N) - made) / 1000000 )) ms)"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"

# The program's largest web process: resident now, and at most (MB).
web_memory() {
  local pid best="" rss=0 r
  for pid in $(pgrep -P "$app_pid" WebKitWebProces || true); do
    r=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    if [ "${r:-0}" -gt "$rss" ]; then rss=$r; best=$pid; fi
  done
  if [ -n "$best" ]; then
    awk '/^VmRSS:|^VmHWM:/ {printf "%s %d MB  ", $1, $2 / 1024}' "/proc/$best/status"
  else
    echo "(no web process found)"
  fi
}

list_way() {  # name, extra environment
  write_probe list
  local code=0 started
  started=$(date +%s%N)
  env $2 "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 12000); do
    grep -q '^holding$\|^probe-error\|^bad-answer' "$t/probe.txt" && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  memory=$(web_memory)
  timeout 600 tail --pid="$app_pid" -f /dev/null || fail "program did not end"
  wait "$app_pid" || code=$?
  app_pid=""
  grep -q '^probe-error\|^bad-answer' "$t/probe.txt" && fail "probe: $(grep '^probe-error\|^bad-answer' "$t/probe.txt")"
  [ "$code" -eq 0 ] || fail "program ended with $code"
  grep -q '^done$' "$t/probe.txt" || fail "the listing runs did not finish"
  cp "$t/probe.txt" "$t/probe-$1.txt"
  cp "$t/app.log" "$t/app-$1.log"
  echo "  $1: start to the page ready with its list: $(( $(awk '/^loaded-at / {print $2; exit}' "$t/probe.txt") - started / 1000000 )) ms;" \
    "web process while the page holds the list: $memory"
}
list_way channel ""
list_way loader MIRELANTA_TEST_NO_WEB_EXTENSION=1

col() { awk -v c="$2" -v k="$3" '$1 == k {print $c}' "$t/probe-$1.txt" | median; }
for way in channel loader; do
  awk -v w="$way" '/^ping / { printf "  %s: bridge round trip of a small command: %s ms\n", w, $2 }
    /^reload / { printf "  %s reload %d: the page'"'"'s reload_library until the first page of cards is drawn: %s ms\n", w, $2, $4 }
    /^run / { printf "  %s run %d: page holds the parsed array after %s ms, next frame at %s ms\n", w, $2, $4, $6 }
    /^split / { printf "  %s split %d: reply (%s) %s ms, fetch of the text %s ms, JSON.parse %s ms\n", w, $2, $4, $6, $8, $10 }' \
    "$t/probe-$way.txt"
done
parse=$(awk '/^answer-channel: / {print $8}' "$t/app-channel.log" | median)
mapped=$(awk '/^answer-channel: / {print $5}' "$t/app-channel.log" | median)
made=$(awk '/^large answer: / {print $7}' "$t/app-channel.log" | median)
copied=$(awk '/^answer channel: .* copied in / {print $7}' "$t/app-channel.log" | median)
replied=$(awk '/^answer channel: .* copied in / {print $13}' "$t/app-channel.log" | median)
ch=$(col channel 4 run) ld=$(col loader 4 run)
rc=$(col channel 4 reload) rl=$(col loader 4 reload)
echo "reload_library, $shots shots, until the first page of cards is drawn (median): through the answer" \
  "channel $rc ms; through the loader $rl ms: $(awk -v a="$rl" -v b="$rc" 'BEGIN { printf "%.1fx", a / b }')"
echo "list_shots, $shots shots, into the page (median): through the answer channel $ch ms" \
  "(next frame $(col channel 6 run) ms; of it the core's list $made ms, the copy into the memory file" \
  "$copied ms, the page's reply $replied ms, within it the extension's mapping $mapped ms and parse $parse ms);" \
  "through the loader $ld ms (next frame $(col loader 6 run) ms; split: reply $(col loader 6 split) ms," \
  "fetch $(col loader 8 split) ms, JSON.parse $(col loader 10 split) ms):" \
  "$(awk -v a="$ld" -v b="$ch" 'BEGIN { printf "%.1fx", a / b }')"
