#!/usr/bin/env bash
# End-to-end test of things that are no files where the program reads files,
# with the real program under Xvfb and the real messaging helper: a shot whose
# picture and thumbnail are replaced by FIFOs (copy, region recognition, blur,
# the thumbnail, the full picture and the recognition queue each answer an
# error at once, and the window goes on answering; tests/desktop/
# planted_files_probe.js), and an inbox holding a FIFO job and a job that is a
# link to /dev/zero (the heartbeat stays fresh, both are answered as failed,
# and the next shot from the browser is taken).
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
cp "$root/app/ui/public/favicon.png" "$lib/.mirelanta/thumbs/signal-planted.png"

# The host takes a heartbeat of 5 s or more for a program that is not running:
# it must stay fresh while the planted jobs are there and after them.
for _ in $(seq 30); do
  age=$(/usr/bin/python3 -c 'import os, sys, time; print(int((time.time() - os.stat(sys.argv[1]).st_mtime) * 1000))' "$beat")
  [ "$age" -lt 5000 ] || fail "the heartbeat is ${age} ms old with a FIFO and a /dev/zero link in the inbox"
  sleep 0.2
done
moved_aside() { [ -e "$inbox/failed/$1.json" ] || [ -L "$inbox/failed/$1.json" ]; }
for job in 1-1 1-2; do wait_until "planted job $job moved aside" moved_aside "$job"; done
solid_png "$t/second.png" 40 200 40 48 32
reply=$(browser_shot "$helper" "$t/second.png" second)
imported "$reply" || fail "the shot after the planted jobs was not imported: $reply"
wait_line '^shot-added browser 48x32'
[ "$(grep -c '^shot-added browser' "$t/probe.txt")" -eq 2 ] || fail "the second browser shot was not announced"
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
for what in copy ocr-region blur full-image recognize list; do expect_line "$what responsive true"; done
echo "test-planted-files: passed"
