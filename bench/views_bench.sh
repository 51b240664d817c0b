#!/usr/bin/env bash
# Speed of the views the library window hosts, in the real program under Xvfb
# (not run by CI; figures only):
#  - the viewer opening a 3840 x 2160 shot: the thumbnail first, the full
#    picture when it arrives (twice: cold and again), and the longest frames
#    while zooming with the wheel and dragging at 100 %, against idle frames;
#  - the rules editor with 50 rules: the time from a changed value to its new
#    match count drawn, and frames while typing, on the page's test library
#    (18 shots, the baseline) and on SHOTS shots.
# Usage: BUILD_DIR=build bash bench/views_bench.sh   (SHOTS=100000, PARTS="viewer rules")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=views-bench
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
page_maker="$build/tests/make_page_library"
shots=${SHOTS:-100000}
need_built "$program" "$maker" "$page_maker"
need_tools Xvfb dbus-run-session

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
export LANG=uk_UA.UTF-8

run() {  # title, mode
  mkdir -p "$lib/.mirelanta"
  printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
  probe_file "{\"mode\":\"$2\"}" "$root/bench/views_probe.js"
  "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  end_program 600
  grep -q '^probe-error' "$t/probe.txt" && fail "$(grep '^probe-error' "$t/probe.txt")"
  grep -q '^done$' "$t/probe.txt" || fail "the $1 run did not finish"
  echo "== $1"
  grep -v '^done$' "$t/probe.txt" | sed 's/^/  /'
}

parts=${PARTS:-viewer rules}
fresh_home viewer
"$page_maker" "$lib" --big >/dev/null
if [[ " $parts " == *" viewer "* ]]; then run "viewer, 3840 x 2160 shot" viewer; fi
if [[ " $parts " == *" rules "* ]]; then
  run "rules editor, page test library (18 shots)" rules
  fresh_home rules
  "$maker" "$lib" "$shots" 0 >/dev/null
  run "rules editor, $shots shots" rules
fi
