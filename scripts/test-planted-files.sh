#!/usr/bin/env bash
# End-to-end test of things that are no files where the program reads files,
# with the real program under Xvfb and the real messaging helper: a shot whose
# picture and thumbnail are replaced by FIFOs (copy, region recognition, blur,
# the thumbnail, the full picture and the recognition queue each answer an
# error at once, and the window goes on answering; tests/desktop/
# planted_files_probe.js), an inbox holding a FIFO job, a job that is a link
# to /dev/zero and an ordinary job with a FIFO at its answer's ".part" name
# (the heartbeat stays fresh, the first two are answered as failed, the third
# is taken, and so is the next shot from the browser), and a FIFO and a link
# at the temporary names of settings.json and rules.json (both save at once,
# through no link).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-planted-files
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
helper="$build/app/host/mirelanta-host"
need_built "$program" "$helper"
need_tools Xvfb dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
mkdir -p "$lib/.mirelanta/thumbs"
printf '{"first_run_done": true, "imported_once": true, "auto_ocr": false}' >"$lib/.mirelanta/settings.json"

imported() { /usr/bin/python3 -c 'import json, sys; r = json.loads(sys.argv[1]); sys.exit(0 if r.get("imported") and r.get("ok") else 1)' "$1"; }

probe_file "{\"thumbs\":\"$lib/.mirelanta/thumbs\"}" "$root/tests/desktop/planted_files_probe.js"
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^ready$'

inbox="$MIRELANTA_HOME/inbox"
beat="$MIRELANTA_HOME/app.alive"
solid_png "$t/first.png" 200 40 40 48 32
reply=$(browser_shot "$helper" "$t/first.png" first)
imported "$reply" || fail "the first shot was not imported: $reply"
wait_line '^shot [0-9a-f]* '
read -r _ id path thumb < <(grep '^shot [0-9a-f]* ' "$t/probe.txt")

# The shot's picture and thumbnail become FIFOs nobody writes to; the inbox
# gets a FIFO job and a job that is a link to /dev/zero.
rm -f "$path" "$thumb"
mkfifo "$path" "$thumb"
mkfifo "$inbox/1-1.json"
ln -s /dev/zero "$inbox/1-2.json"
# An ordinary job, put in place as the helper does, whose answer's ".part"
# name a FIFO nobody opens holds.
mkfifo "$inbox/1-3.result.json.part"
solid_png "$inbox/1-3.png" 40 40 200 40 30
printf '{"browser": "Firefox", "bytes": 0, "file": "%s", "id": "1-3", "title": "planted", "url": ""}' \
  "$inbox/1-3.png" >"$inbox/1-3.json.part"
mv "$inbox/1-3.json.part" "$inbox/1-3.json"
# The temporary names of the settings and the rules: a FIFO and a link to a
# file of the user's elsewhere.
mkfifo "$lib/.mirelanta/settings.tmp"
outside="$t/outside.txt"
printf "the user's own" >"$outside"
chmod 644 "$outside"
ln -s "$outside" "$lib/.mirelanta/rules.json.tmp"
cp "$root/app/ui/public/favicon.png" "$lib/.mirelanta/thumbs/signal-planted.png"

# The host takes a heartbeat of 5 s or more for a program that is not running:
# it must stay fresh while the planted jobs are there and after them.
for _ in $(seq 30); do
  age=$(/usr/bin/python3 -c 'import os, sys, time; print(int((time.time() - os.stat(sys.argv[1]).st_mtime) * 1000))' "$beat")
  [ "$age" -lt 5000 ] || fail "the heartbeat is ${age} ms old with FIFOs and a /dev/zero link in the inbox"
  sleep 0.2
done
moved_aside() { [ -e "$inbox/failed/$1.json" ] || [ -L "$inbox/failed/$1.json" ]; }
for job in 1-1 1-2; do wait_until "planted job $job moved aside" moved_aside "$job"; done
answered() { grep -q '"ok":true' "$inbox/1-3.result.json" 2>/dev/null; }
wait_until "the job beside the FIFO answered" answered
[ ! -e "$inbox/1-3.result.json.part" ] || fail "the FIFO at the answer's .part name is still there"
solid_png "$t/second.png" 40 200 40 48 32
reply=$(browser_shot "$helper" "$t/second.png" second)
imported "$reply" || fail "the shot after the planted jobs was not imported: $reply"
announced() { [ "$(grep -c '^shot-added browser' "$t/probe.txt")" -eq 3 ]; }
wait_until "three browser shots announced" announced
grep -q '^shot-added browser 40x30$' "$t/probe.txt" || fail "the job beside the FIFO was not announced"
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
[ "$rss" -lt 524288 ] || fail "the program holds $((rss / 1024)) MiB after a /dev/zero job"

wait_line '^files-done$'
fifo='не звичайний файл: канал (FIFO)'
expect_line "copy error $fifo"
expect_line "ocr-region error не вдалося відкрити картинку: $fifo"
expect_line "blur error ERR:blur|$fifo"
expect_line 'thumbnail refused'
expect_line 'full-image-file refused'
expect_line "recognized ocr=2 error=не вдалося відкрити картинку: $fifo"
expect_line 'save-settings ok 7'
expect_line 'save-rules ok 0'
for what in copy ocr-region blur full-image recognize save-settings save-rules list; do
  expect_line "$what responsive true"
done
meta="$lib/.mirelanta"
for file in settings.json rules.json; do
  [ -f "$meta/$file" ] && [ ! -L "$meta/$file" ] || fail "$file is no file of its own after the save"
done
grep -q '"keep_days": 7' "$meta/settings.json" || fail "settings.json does not hold the save"
[ "$(cat "$meta/rules.json")" = "[]" ] || fail "rules.json does not hold the save"
for tmp in settings.tmp rules.json.tmp; do
  [ ! -e "$meta/$tmp" ] && [ ! -L "$meta/$tmp" ] || fail "$tmp is still there"
done
[ "$(cat "$outside")" = "the user's own" ] && [ "$(stat -c %a "$outside")" = 644 ] ||
  fail "the file the link at rules.json.tmp named was written or chmod'ed"
grep -qF "на місці тимчасового файлу $meta/settings.tmp був не звичайний файл (канал (FIFO)), його видалено" \
  "$MIRELANTA_HOME/ocr.log" || fail "the FIFO at settings.tmp was not logged"
echo "test-planted-files: passed"
