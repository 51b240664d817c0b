#!/usr/bin/env bash
# Speed and memory of the library window in the real program under Xvfb (not
# run by CI; figures only, never a pass/fail), for an empty library (the
# baseline of the same run) and one of SHOTS shots:
#  - start to the first cards drawn;
#  - the longest frame and the time blocked past 60 fps while idle (the
#    machine's own noise), while scrolling 300 steps down the list (baseline:
#    the same steps again over the cards then drawn), while
#    typing into the search box, and while BURST shot-added events arrive from
#    a background thread as an import sends them (baseline: the same events
#    under a name only a counter listens to, i.e. their delivery alone);
#  - the web process's memory (RSS and PSS) after loading and after the burst.
# Usage: BUILD_DIR=build bash bench/page_bench.sh   (SHOTS=100000 BURST=5000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
shots=${SHOTS:-100000}
burst=${BURST:-5000}
for f in "$program" "$maker"; do [ -x "$f" ] || { echo "page-bench: $f not built"; exit 1; }; done

if [ -z "${MIRELANTA_IN_TEST_BUS:-}" ]; then
  MIRELANTA_IN_TEST_BUS=1 dbus-run-session -- bash "$0" "$@" 2>&1 |
    grep --line-buffered -v '^dbus-daemon\|^SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi

session_name=page-bench
# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
export LANG=uk_UA.UTF-8

web_memory() {  # RSS and PSS in MB of the program's web processes
  local pids rss=0 pss=0 p
  pids=$(pgrep -P "$app_pid" -f WebKitWebProcess || true)
  for p in $pids; do
    rss=$((rss + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status")))
    pss=$((pss + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")))
  done
  echo "rss $((rss / 1024)) MB pss $((pss / 1024)) MB ($(echo $pids | wc -w) web processes)"
}

run() {  # name, shots in the library
  fresh_home "$1"
  if [ "$2" -gt 0 ]; then "$maker" "$lib" "$2" 0 >/dev/null; fi
  mkdir -p "$lib/.mirelanta"
  printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
  probe_file "{\"mode\":\"$1\",\"shots\":$2,\"burst\":$burst}" "$root/bench/page_probe.js"
  : >"$t/memory.txt"
  local start_ns answered=0
  start_ns=$(date +%s%N)
  "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  while kill -0 "$app_pid" 2>/dev/null; do
    mapfile -t asks < <(grep '^memory ' "$t/probe.txt" | awk '{print $2}')
    while ((answered < ${#asks[@]})); do
      echo "memory ${asks[$answered]} $(web_memory)" >>"$t/memory.txt"
      answered=$((answered + 1))
    done
    grep -q '^probe-error' "$t/probe.txt" && fail "$(grep '^probe-error' "$t/probe.txt")"
    sleep 0.2
  done
  wait "$app_pid" || true
  app_pid=""
  grep -q '^done$' "$t/probe.txt" || fail "the $1 run did not finish"
  local ready
  ready=$(awk '/^ready / {print $2; exit}' "$t/probe.txt")
  echo "== $1 library ($2 shots)"
  echo "  start to the page ready (start sequence done): $((ready - start_ns / 1000000)) ms"
  awk '/^all-cards / {printf "  view all, click to its first page of cards drawn: %s ms (%s cards)\n", $2, $3}' "$t/probe.txt"
  grep -E '^(idle|scroll|rescroll|typing|delivery|burst) longest' "$t/probe.txt" | awk '{printf "  %-7s longest frame %s ms, blocked past 60 fps %s ms over %s ms (%s frames)\n", $1, $3, $5, $7, $9}'
  grep -E '^(scrolled|scroll layout|typing found|burst shown) ' "$t/probe.txt" | sed 's/^/  /'
  sed 's/^/  /' "$t/memory.txt"
  rm -f "$t/memory.txt"
}

run empty 0
run big "$shots"
