#!/usr/bin/env bash
# End-to-end test of the browser inbox and the folder import, with the real
# program under Xvfb in a temporary home and the real messaging helper: the
# program registers the helper at start; a shot sent through the helper as a
# browser would send it becomes a shot that the page hears of, and the helper's
# answer says imported; the first import at start and an import of a chosen
# folder reach the page with their events.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-browser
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

mkdir -p "$HOME/Pictures/Screenshots" "$t/chosen/sub" "$lib/.mirelanta"
solid_png "$HOME/Pictures/Screenshots/first.png" 200 30 30
solid_png "$t/chosen/sub/mine.png" 30 200 30
printf 'broken' >"$t/chosen/broken.png"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"

probe_file "{\"folder\":\"$t/chosen\"}" "$root/tests/desktop/intake_files_probe.js"

"$program" >"$t/app.log" 2>&1 &
app_pid=$!

wait_line '^ready-for-browser$'
expect_line "startup-import app=Знімки екрана name=first.png"
expect_line "imported-once true"
expect_line 'places [["Знімки екрана",true],["Зображення",false]]'

# The program registers its helper at start, beside the start-up: the log line
# says when it is done.
manifest="$XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts/media.tavimoro.mirelanta.json"
wait_until "the helper's registration in the log" grep -qs "Розширення браузера: " "$MIRELANTA_HOME/ocr.log"
[ -f "$manifest" ] || fail "no browser manifest at $manifest"
grep -q "\"path\": \"$(readlink -f "$helper")\"" "$manifest" || fail "the manifest names another helper: $(cat "$manifest")"
grep -q "Розширення браузера: зареєстровано: $MIRELANTA_HOME/media.tavimoro.mirelanta.json" "$MIRELANTA_HOME/ocr.log" ||
  fail "registration not logged: $(cat "$MIRELANTA_HOME/ocr.log" 2>/dev/null)"

# A shot from the extension, through the helper as the browser starts it.
solid_png "$t/sent.png" 30 30 200
reply=$(browser_shot "$helper" "$t/sent.png" "Сторінка оплати")
echo "test-browser: the helper answered $reply"
/usr/bin/python3 -c '
import json, sys
r = json.loads(sys.argv[1])
assert r["imported"] is True and r["ok"] is True and r["duplicate"] is False, r
assert r["path"].startswith(sys.argv[2] + "/"), r
' "$reply" "$lib" || fail "the helper's answer does not say imported: $reply"
wait_line '^browser-shot '
path=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["path"])' "$reply")
expect_line "browser-shot app=Chromium title=Сторінка оплати path=$path"
[ -z "$(ls -A "$MIRELANTA_HOME/inbox")" ] || fail "the inbox kept files: $(ls -A "$MIRELANTA_HOME/inbox")"

wait_line '^quitting$'
expect_line "preview count=2 label=chosen"
expect_line 'import-done {"added":1,"found":2,"error":"ERR:import_picture|broken.png"} progress {"done":2,"total":2} added import:Тека'
end_program
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"
echo "test-browser: passed"
