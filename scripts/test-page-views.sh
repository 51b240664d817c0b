#!/usr/bin/env bash
# End-to-end test of the views the library window hosts, in the real program
# under Xvfb with the real core: the shot viewer (zoom, pan, region
# recognition, blur), the weekly clean-up, the settings with the rules editor
# and the problem report, and the first-run wizard with and without places
# (and a restart that must keep the settings and import nothing), and every
# view at the smallest window in all six languages. The page
# runs tests/desktop/views_probe.js, which writes "ok"/"fail" lines and
# asks for screenshots (light and dark, Ukrainian and English), kept in
# MIRELANTA_TEST_ARTIFACTS when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-page-views
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
need_built "$program" "$maker"
need_tools Xvfb xwininfo dbus-run-session tesseract

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
shots=${MIRELANTA_TEST_ARTIFACTS:-$t/shots}
mkdir -p "$shots"
: >"$t/all.txt"

# Three distinct small PNG pictures in a folder the import offers.
screenshots_folder() {
  mkdir -p "$HOME/Pictures/Screenshots"
  /usr/bin/python3 - "$HOME/Pictures/Screenshots" <<'EOF'
import struct, sys, zlib
def png(path, w, h, seed):
    rows = b"".join(b"\0" + b"".join(bytes(((x * seed + y * 7) % 256, (y * seed) % 256, (x + y + seed * 40) % 256))
                                      for x in range(w)) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)
for i in range(3):
    png(f"{sys.argv[1]}/Screenshot {i + 1}.png", 320 + i * 16, 200, i + 3)
EOF
}

# Runs the program once with the probe in MODE until the main window's part ends.
run_probe() {  # mode
  probe_file "{\"mode\":\"$1\",\"thumbs\":\"$lib/.mirelanta/thumbs\"}" "$root/tests/desktop/views_probe.js"
  mkdir -p "$lib/.mirelanta/thumbs"
  LANG=uk_UA.UTF-8 "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  answer_shots "$shots" '^main done$'
  end_program
  cat "$t/probe.txt" >>"$t/all.txt"
  grep -q '^main done$' "$t/probe.txt" || fail "mode $1: the probe did not finish"
  if grep -q ' fail ' "$t/probe.txt"; then
    grep ' fail ' "$t/probe.txt"
    fail "mode $1: the page did not behave"
  fi
  [ "$code" -eq 0 ] || fail "mode $1: the program ended with $code"
}

# The hosted views on a library of real pictures and a page of rendered text.
fresh_home views
"$maker" "$lib" --views >/dev/null
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
run_probe views
# The archive's report names the web view as the preview did.
preview_line=$(sed -n 's/^main report-webview //p' "$t/all.txt")
archive_line=$(/usr/bin/python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("report.txt").decode("utf-8-sig"))' \
  "$(ls "$lib/.mirelanta/reports/"*.zip | head -n1)" | tr -d '\r' | grep '^WebKitGTK: ' || true)
[ -n "$preview_line" ] && [ "$preview_line" = "$archive_line" ] ||
  fail "the web view's line: preview '$preview_line', archive '$archive_line'"

# First run without places, then a restart of the same home; then with places.
fresh_home wizard
screenshots_folder
run_probe wizard-none
run_probe restart
fresh_home wizard-places
screenshots_folder
run_probe wizard-places

# Every view at the smallest window in six languages; the menus at both sizes.
fresh_home fit
"$maker" "$lib" --views >/dev/null
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
screenshots_folder
run_probe fit

echo "test-page-views: $(grep -c ' ok ' "$t/all.txt") checks passed, $(grep -c ' shoot ' "$t/all.txt") screenshots${MIRELANTA_TEST_ARTIFACTS:+ in $shots}"
