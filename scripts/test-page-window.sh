#!/usr/bin/env bash
# End-to-end test of the page in the real program under Xvfb: the library
# window and the quick-paste panel on a library made of real pictures through
# the core (tests/fixtures/make_page_library.cpp). The page runs
# tests/desktop/page_probe.js, which works it with clicks and keys and writes
# "ok"/"fail" lines; it asks for screenshots, which this script takes (light
# and dark, Ukrainian and English) and keeps in MIRELANTA_TEST_ARTIFACTS when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
for f in "$program" "$maker"; do [ -x "$f" ] || { echo "test-page-window: $f not built"; exit 1; }; done
for tool in Xvfb xwininfo dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "test-page-window: $tool missing (scripts/deps.sh installs it)"; exit 1; }
done

if [ -z "${MIRELANTA_IN_TEST_BUS:-}" ]; then
  MIRELANTA_IN_TEST_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

session_name=test-page-window
# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
thumbs="$lib/.mirelanta/thumbs"
"$maker" "$lib" >/dev/null
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
shots=${MIRELANTA_TEST_ARTIFACTS:-$t/shots}
mkdir -p "$shots"
{
  printf 'const PROBE = %s;\n' "{\"thumbs\":\"$thumbs\"}"
  cat "$root/tests/desktop/page_probe.js"
} >"$t/probe.js"
: >"$t/probe.txt"

# Geometry "x y w h" of the program's window of that size class (main: wide, quick: 760).
window_box() {
  local id
  if [ "$1" = quick ]; then
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 760x384\+/ {print $1; exit}')
  else
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 1[0-9][0-9][0-9]x[0-9]+\+/ {print $1; exit}')
  fi
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}'
}

# The desktop's language reaches the page through the locale variables (set
# for the program only: the locale itself need not be installed).
LANG=uk_UA.UTF-8 "$program" >"$t/app.log" 2>&1 &
app_pid=$!
answered=0
deadline=$((SECONDS + 240))
while ((SECONDS < deadline)); do
  mapfile -t asks < <(grep -o ' shoot [a-z0-9-]*$' "$t/probe.txt" | awk '{print $2}')
  while ((answered < ${#asks[@]})); do
    name=${asks[$answered]}
    case "$name" in quick-*) which=quick ;; *) which=main ;; esac
    # shellcheck disable=SC2046
    /usr/bin/python3 "$root/scripts/x-screenshot.py" "$shots/$name.png" $(window_box "$which" || true)
    cp "$root/app/ui/public/favicon.png" "$thumbs/shoot-$name.png"
    answered=$((answered + 1))
  done
  grep -q '^quick done$' "$t/probe.txt" && break
  grep -q ' fail probe error' "$t/probe.txt" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
code=0
timeout 20 tail --pid="$app_pid" -f /dev/null || kill "$app_pid" 2>/dev/null || true
wait "$app_pid" || code=$?
app_pid=""
grep -q '^main done$' "$t/probe.txt" || fail "the library window's part did not finish"
grep -q '^quick done$' "$t/probe.txt" || fail "the quick panel's part did not finish"
if grep -q ' fail ' "$t/probe.txt"; then
  grep ' fail ' "$t/probe.txt"
  fail "the page did not behave"
fi
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep '^quick info ' "$t/probe.txt" || true
echo "test-page-window: $(grep -c ' ok ' "$t/probe.txt") checks passed, $answered screenshots${MIRELANTA_TEST_ARTIFACTS:+ in $shots}"
