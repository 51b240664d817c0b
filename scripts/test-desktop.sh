#!/usr/bin/env bash
# End-to-end test of the desktop program under Xvfb, in a temporary home: the
# real program, page and core. The page runs tests/desktop/probe.js (injected
# only in test runs) and writes what it sees through a test-only command; this
# script starts second instances, checks the X windows and the exit codes.
# Keeps a screenshot when MIRELANTA_TEST_ARTIFACTS names a folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-desktop
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
need_tools Xvfb xwininfo dbus-run-session

# Everything below runs inside its own session bus, which ends with it.
in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
thumbs="$lib/.mirelanta/thumbs"
mkdir -p "$thumbs/sub" "$lib/.mirelanta/thumbs2"
png="$root/app/ui/public/favicon.png"
cp "$png" "$thumbs/probe-thumb.jpg"  # no shot's name: the start sweeps thumbnails without a shot
cp "$png" "$thumbs/sub/inner.png"
cp "$png" "$lib/.mirelanta/thumbs2/sibling.png"
cp "$png" "$t/outside.png"
cp "$png" "$lib/.mirelanta/secret.png"
ln -s "$t/outside.png" "$thumbs/link-out.png"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
# A tray host: with it, a close hides the window once the user has been told
# (scripts/test-close-without-tray.sh walks a desktop without one).
/usr/bin/python3 "$root/tests/desktop/tray_host.py" >"$t/tray_host.pid" || fail "no tray host"

write_probe() {
  probe_file "{\"mode\":\"$1\",\"thumb\":\"$thumbs/probe-thumb.jpg\",\"thumbs_dir\":\"$thumbs\",\"outside\":\"$t/outside.png\",\"subfolder\":\"$thumbs/sub/inner.png\",\"link_out\":\"$thumbs/link-out.png\",\"sibling\":\"$lib/.mirelanta/thumbs2/sibling.png\"}" \
    "$root/tests/desktop/probe.js"
}

main_window_state() {  # IsViewable / IsUnMapped of the program's main window
  local id
  id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && /1[0-9][0-9][0-9]x[0-9]+\+/ {print $1; exit}')
  [ -n "$id" ] || { echo none; return; }
  xwininfo -id "$id" | awk -F': *' '/Map State/ {print $2}'
}
window_is() { [ "$(main_window_state)" = "$1" ]; }
on_screen() {  # the program's mapped windows that reach into the screen
  local id
  for id in $(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ {print $1}'); do
    xwininfo -id "$id" | awk -F': *' -v id="$id" '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
      /^ *Width/ {w=$2} /^ *Height/ {h=$2} /Map State/ {m=$2}
      END {if (m == "IsViewable" && x + w > 0 && y + h > 0 && x < 1920 && y < 1080) print id, w "x" h "+" x "+" y}'
  done
}
# The quick window, drawn once at start, is mapped only beyond the screen's
# edges, and unmapped once its page is drawn; nothing shows meanwhile.
quick_drawn_unseen() {
  local seen id
  seen=$(on_screen)
  [ -z "$seen" ] || fail "a hidden start shows a window: $seen"
  id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 760x384\+/ {print $1; exit}')
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsUnMapped'
}

# A second start hands the request to the running program and ends: it must
# take less than the cold start measured below (or 3 s on a quick machine), as
# it loads no page.
second_start() {
  local started=$EPOCHREALTIME code=0 ms
  timeout "$(patience)" "$program" --hidden >>"$t/second.log" 2>&1 || code=$?
  ms=$(( (${EPOCHREALTIME/./} - ${started/./}) / 1000 ))
  [ "$code" -eq 0 ] || fail "second start exited with $code"
  echo "test-desktop: second start: ${ms} ms"
  ((ms <= second_limit_ms)) || fail "second start took ${ms} ms, the cold start ${cold_ms} ms"
}

# 0. A library that cannot be opened ends the start with 101 and the reason.
write_probe cold
mv "$lib" "$lib.away"
printf 'not a folder' >"$lib"
code=0
timeout "$(left)" "$program" >"$t/app.log" 2>&1 || code=$?
[ "$code" -eq 101 ] || fail "a failed setup exited with $code"
grep -q "setup step failed: .*Міреланта" "$t/app.log" || fail "the setup failure does not say why"
rm "$lib" && mv "$lib.away" "$lib"

# 1. Cold start to the page of a shown main window.
write_probe cold
rm -f "$lib/.mirelanta/settings.json"
start_ns=$(date +%s%N)
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^loaded-at '
loaded_ms=$(awk '/^loaded-at / {print $2; exit}' "$t/probe.txt")
cold_ms=$((loaded_ms - start_ns / 1000000))
end_program
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"
echo "test-desktop: cold start to the loaded page: ${cold_ms} ms"
second_limit_ms=$((cold_ms > 3000 ? cold_ms : 3000))

# 2. Hidden start and the whole walk through the bridge and the window rules.
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
write_probe full
"$program" --hidden >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^hidden-start '
expect_line "settings keys=21 first=keep_days first_run_done=true tray_hint=false"
expect_line "notfound Command Get_settings not found"
expect_line 'badargs invalid args `remember` for command `hide_to_tray`: expected a boolean, found string'
expect_line "version 0.4.9"
expect_line 'async [{"n":1},{"n":2},{"n":3}]'
expect_line "large true echo=true kind=3 first=refused again=refused made-up=refused"
expect_line 'event probe-event {"n":42,"text":"Міреланта"}'
expect_line "thumb 64x64"
expect_line "refused outside=refused subfolder=refused link-out=refused dotdot=refused encoded-dotdot=refused encoded-slash=refused sibling=refused file-scheme=refused"
expect_line "still mirelanta://app/index.html"
expect_line "hidden-start visible=false"
grep -q "^loaded-at [0-9]* Міреланта mirelanta://app/index.html \[ready\]$" "$t/probe.txt" || fail "page did not load from the embedded files"
# A window never shown has no X window yet.
case "$(main_window_state)" in none|IsUnMapped) ;; *) fail "hidden start shows the window: $(main_window_state)" ;; esac
wait_until "the quick window's drawing at start over, unseen" quick_drawn_unseen

second_start
wait_line '^shown$'
wait_until "the window shown by the second start" window_is IsViewable
if [ -n "${MIRELANTA_TEST_ARTIFACTS:-}" ]; then
  mkdir -p "$MIRELANTA_TEST_ARTIFACTS"
  /usr/bin/python3 "$root/scripts/x-screenshot.py" "$MIRELANTA_TEST_ARTIFACTS/desktop.png"
  echo "test-desktop: screenshot $MIRELANTA_TEST_ARTIFACTS/desktop.png"
fi
set_flag looked

wait_line '^hidden-to-tray '
expect_line "close-hint=true visible=true"
expect_line "hidden-to-tray visible=false"
grep -q '"tray_hint": true' "$lib/.mirelanta/settings.json" || fail "tray_hint not saved"
wait_until "the window hidden by hide_to_tray" window_is IsUnMapped

second_start
wait_line '^quitting$'
expect_line "shown-again"
expect_line "closed-hidden"
end_program
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"
grep -q "Запуск\|ПОМИЛКА" "$t/app.log" && fail "unexpected output" || true
kill "$(cat "$t/tray_host.pid")" 2>/dev/null || true
echo "test-desktop: passed"
