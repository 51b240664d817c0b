#!/usr/bin/env bash
# End-to-end test of the page in the real program under Xvfb: the library
# window and the quick-paste panel on a library made of real pictures through
# the core (tests/fixtures/make_page_library.cpp). The page runs
# tests/desktop/page_probe.js, which works it with clicks and keys and writes
# "ok"/"fail" lines; it asks for screenshots, which this script takes (light
# and dark, Ukrainian and English) and keeps in MIRELANTA_TEST_ARTIFACTS when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-page-window
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
need_built "$program" "$maker"
need_tools Xvfb xwininfo dbus-run-session pgrep

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
thumbs="$lib/.mirelanta/thumbs"
"$maker" "$lib" >/dev/null
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
shots=${MIRELANTA_TEST_ARTIFACTS:-$t/shots}
mkdir -p "$shots"
probe_file "{\"thumbs\":\"$thumbs\"}" "$root/tests/desktop/page_probe.js"

# The desktop's language reaches the page through the locale variables (set
# for the program only: the locale itself need not be installed).
LANG=uk_UA.UTF-8 "$program" >"$t/app.log" 2>&1 &
app_pid=$!
# Both windows' pages share one web process: every web process the program
# had while it ran is noted.
: >"$t/web-processes"
(
  while kill -0 "$app_pid" 2>/dev/null; do
    # pgrep's status 1 is a look with none running; any other is pgrep failing.
    status=0
    pgrep -P "$app_pid" -f WebKitWebProcess >>"$t/web-processes" || status=$?
    ((status <= 1)) || { echo "pgrep failed with status $status" >"$t/web-processes.error"; exit 1; }
    sleep 0.1
  done
) &
watcher=$!
answer_shots "$shots" '^quick done$'
end_program
wait "$watcher" || fail "the web processes could not be counted: $(cat "$t/web-processes.error" 2>/dev/null)"
grep -q '^main done$' "$t/probe.txt" || fail "the library window's part did not finish"
grep -q '^quick done$' "$t/probe.txt" || fail "the quick panel's part did not finish"
web_processes=$(sort -u "$t/web-processes" | wc -l)
[ "$web_processes" -eq 1 ] ||
  fail "the two windows' pages ran in $web_processes web processes, not in one"
if grep -q ' fail ' "$t/probe.txt"; then
  grep ' fail ' "$t/probe.txt"
  fail "the page did not behave"
fi
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep '^quick info ' "$t/probe.txt" || true
echo "test-page-window: $(grep -c ' ok ' "$t/probe.txt") checks passed, $answered screenshots${MIRELANTA_TEST_ARTIFACTS:+ in $shots}"
