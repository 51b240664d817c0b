#!/usr/bin/env bash
# Speed and memory of the library window in the real program under Xvfb (figures
# only, never a pass/fail on time), with the baselines of the same run:
#  - start to the first cards drawn, against a bare WebKitGTK window of the same
#    size with a trivial page (bench/bare_window.cpp, median of BARE_RUNS) and
#    an empty library (start to the page ready);
#  - the memory (RSS) of the main process and of the web processes after
#    start, after the first scroll and after the burst, each also split into
#    its own memory, mapped files and shared memory (SMAPS_DIR=folder keeps
#    their mappings at each point);
#  - the longest frame and the time blocked past 60 fps while idle (the
#    machine's own noise), while scrolling STEPS steps down the list (baseline:
#    the same steps again over the cards then drawn), while typing into the
#    search box (and each keystroke to the next frame, the page's own work of
#    it and the list's part of that; the empty library's keys are the
#    baseline), and while BURST
#    shot-added events arrive from a background thread as an import sends them
#    (baseline: the same events under a name only a counter listens to, i.e.
#    their delivery alone).
# DIAG=1 also prints where each keystroke's frame goes (its style and layout
# forced, so that run's keystroke figures are not comparable).
# SHORT=1 is the crash check that scripts/test-large-library.sh runs in CI: the
# library of SHOTS only, one bare window, fewer steps, no burst.
# Libraries are made in LIBRARIES (default: the temporary folder) and kept
# there when it is given, for the next run.
# Usage: BUILD_DIR=build bash bench/page_bench.sh   (SHOTS=100000 BURST=5000 STEPS=300)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=page-bench
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
bare="$build/bench/bare_window"
shots=${SHOTS:-100000}
short=${SHORT:-0}
if [ "$short" = 1 ]; then
  burst=${BURST:-0} steps=${STEPS:-100} bare_runs=${BARE_RUNS:-1}
else
  burst=${BURST:-5000} steps=${STEPS:-300} bare_runs=${BARE_RUNS:-3}
fi
need_built "$program" "$maker" "$bare"
need_tools Xvfb dbus-run-session pgrep

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
export LANG=uk_UA.UTF-8
echo "page-bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

rss_mb() { awk '/^VmRSS/ {printf "%d", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Of a process's RSS: its own memory (heap, JS heap), the files it maps
# (libraries, shared by every process that maps them) and shared memory
# (the compositor's buffers, the answer files).
rss_parts() {
  awk '/^RssAnon/ {a = $2} /^RssFile/ {f = $2} /^RssShmem/ {s = $2}
       END {printf "%d/%d/%d", a / 1024, f / 1024, s / 1024}' "/proc/$1/status" 2>/dev/null || echo "?"
}

memory_line() {  # name: RSS of the main process and of its web processes
  local web=0 p pids each="" parts=""
  pids=$(pgrep -P "$app_pid" -f WebKitWebProcess || true)
  for p in $pids; do
    web=$((web + $(rss_mb "$p")))
    each="$each $(rss_mb "$p")"
    parts="$parts $(rss_parts "$p")"
    # SMAPS_DIR=folder keeps each process's mappings at each point, to see
    # where its memory is.
    [ -z "${SMAPS_DIR:-}" ] || cat "/proc/$p/smaps" >"$SMAPS_DIR/$1-web-$p.smaps" 2>/dev/null || true
  done
  [ -z "${SMAPS_DIR:-}" ] || cat "/proc/$app_pid/smaps" >"$SMAPS_DIR/$1-main.smaps" 2>/dev/null || true
  echo "memory $1: main $(rss_mb "$app_pid") MB, web $web MB (web processes:$each MB;" \
    "anon/file/shmem MB: main $(rss_parts "$app_pid"), web$parts)"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

bare_start() {  # ms from start to the bare window's first frame
  local start_ns drawn
  start_ns=$(date +%s%N)
  drawn=$(timeout 120 "$bare" 2>/dev/null | awk '/^drawn / {print $2}')
  [ -n "$drawn" ] || fail "the bare window did not draw"
  echo $((drawn - start_ns / 1000000))
}

run() {  # name, shots in the library
  fresh_home "$1"
  if [ "$2" -gt 0 ]; then
    if [ -n "${LIBRARIES:-}" ]; then
      # The pictures folder itself is kept: the records hold the paths they
      # were made with, and a link in between would send every check to stat.
      mkdir -p "$LIBRARIES/pictures-$2"
      echo "XDG_PICTURES_DIR=\"$LIBRARIES/pictures-$2\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
      lib="$LIBRARIES/pictures-$2/Міреланта"
    fi
    "$maker" "$lib" "$2" 0 >/dev/null
  fi
  mkdir -p "$lib/.mirelanta"
  printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
  local this_burst=$burst
  probe_file "{\"mode\":\"$1\",\"shots\":$2,\"burst\":$this_burst,\"steps\":$steps,\"diag\":${DIAG:-0}}" "$root/bench/page_probe.js"
  rm -rf "$t/probe.txt.flags"
  : >"$t/memory.txt"
  local start_ns answered=0 start_s=$EPOCHSECONDS
  patience_s=""
  start_ns=$(date +%s%N)
  "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  while kill -0 "$app_pid" 2>/dev/null; do
    mapfile -t asks < <(grep '^memory ' "$t/probe.txt" | awk '{print $2}')
    while ((answered < ${#asks[@]})); do
      memory_line "${asks[$answered]}" >>"$t/memory.txt"
      set_flag "memory-${asks[$answered]}"
      answered=$((answered + 1))
    done
    grep -q '^probe-error\|^timeout' "$t/probe.txt" && fail "$(grep '^probe-error\|^timeout' "$t/probe.txt")"
    # Only the step's limit: the run's figures are what it measures.
    out_of_time "$start_s" "the $1 run's end"
    sleep 0.1
  done
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "the $1 run: the program ended with $code$( ((code > 128)) && echo " (signal $((code - 128)))")"
  grep -q '^done$' "$t/probe.txt" || fail "the $1 run did not finish"
  local ready cards
  ready=$(awk '/^ready / {print $2; exit}' "$t/probe.txt")
  echo "== $1 library ($2 shots), load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "  start to the page ready (start sequence done): $((ready - start_ns / 1000000)) ms"
  if [ "$2" -gt 0 ]; then
    cards=$(awk '/^cards / {print $2; exit}' "$t/probe.txt")
    first_cards=$((cards - start_ns / 1000000))
    echo "  start to the first cards drawn: $first_cards ms ($(awk '/^cards / {print $3; exit}' "$t/probe.txt") cards)"
    awk '/^all-cards / {printf "  view all, click to its first page of cards drawn: %s ms (%s cards)\n", $2, $3}' "$t/probe.txt"
  else
    empty_ready=$((ready - start_ns / 1000000))
  fi
  # Where the start went, from the program's start.
  {
    printf '  where start goes (ms from start):'
    awk -v s=$((start_ns / 1000000)) '/^start-stage / {printf " %s %d,", $2, $3 - s}' "$t/app.log"
    awk -v s=$((start_ns / 1000000)) '/^page navigated / {printf " page navigated %d, page script done %d,", $3 - s, $5 - s}' "$t/probe.txt"
    [ -n "${first_cards:-}" ] && [ "$2" -gt 0 ] && printf ' first cards %d,' "$first_cards"
    printf ' ready %d\n' $((ready - start_ns / 1000000))
  }
  grep -E '^(idle|scroll|rescroll|typing|delivery|burst) longest' "$t/probe.txt" | awk '{printf "  %-8s longest frame %s ms, blocked past 60 fps %s ms over %s ms (%s frames)\n", $1, $3, $5, $7, $9}'
  grep -E '^(scrolled|scroll layout|keystroke|typing found|burst shown) ' "$t/probe.txt" | sed 's/^/  /'
  sed 's/^/  /' "$t/memory.txt"
  grep -E '^(answer.channel|large answer)' "$t/app.log" | head -4 | sed 's/^/  app: /' || true
}

declare -a bare_ms=()
for _ in $(seq "$bare_runs"); do bare_ms+=("$(bare_start)"); done
bare_median=$(printf '%s\n' "${bare_ms[@]}" | median)
echo "== bare WebKitGTK window, trivial page: start to first frame median $bare_median ms (${bare_ms[*]})"
empty_ready=""
[ "$short" = 1 ] || run empty 0
first_cards=0
run big "$shots"
echo "== summary, $shots shots: start to first cards $first_cards ms," \
  "$(awk -v a="$first_cards" -v b="$bare_median" 'BEGIN {printf "%.2f", a / b}')x the bare window" \
  "${empty_ready:+(empty library ready: $empty_ready ms)}; load $(cut -d' ' -f1-3 /proc/loadavg)"
