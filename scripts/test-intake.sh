#!/usr/bin/env bash
# End-to-end test of intake and paste under Xvfb with a window manager that
# speaks EWMH (openbox): the real program, page and core, with xclip, xdotool
# and tests/desktop/x11_helper.py standing in for the user's other programs.
# The page runs tests/desktop/intake_probe.js, which logs what it sees.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-intake
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
need_tools Xvfb openbox xclip xdotool xprop dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
helper=(/usr/bin/python3 "$root/tests/desktop/x11_helper.py")
helpers=()
trap 'for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done; cleanup' EXIT

fresh_home intake
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"

wait_for() {  # file, pattern: a line of another file than the probe's
  wait_until "'$2' in $(basename "$1")" grep -q -- "$2" "$1"
}
shot_path() { awk -v size="$1" '$2 == "shot" && $3 == size {print $NF; exit}' "$t/probe.txt"; }
shot_app() {  # size: the first such shot's application name
  awk -v size="$1" '$2 == "shot" && $3 == size {
    app = $5; for (i = 6; i < NF; i++) app = app " " $i; print app; exit }' "$t/probe.txt"
}
same() { "${helper[@]}" same "$1" "$2" || fail "$3"; }
clip() { xclip -selection clipboard "$@"; }
own() {  # target file: a clipboard owner of ours, until replaced
  "${helper[@]}" own "$1" "$2" >"$t/own.log" 2>&1 &
  helpers+=($!)
  local pid=$!
  owned() {
    grep -q '^owned' "$t/own.log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the clipboard owner ended: $(cat "$t/own.log")"
    return 1
  }
  wait_until "the clipboard owner" owned
}
quick_state() {  # viewable or hidden
  if xdotool search --onlyvisible --name 'швидка вставка' >/dev/null 2>&1; then echo viewable; else echo hidden; fi
}
is_quick() { [ "$(quick_state)" = "$1" ]; }
wait_quick() {  # state
  wait_until "the quick window $1 (line ${BASH_LINENO[0]})" is_quick "$1"
}
past_own_copy() { sleep 2.2; }  # the watcher ignores changes for 2 s after the program's own copy

# A window manager; the hotkey, the window in front and activation go through it.
openbox --sm-disable >"$t/openbox.log" 2>&1 &
helpers+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until "openbox's start" wm_running

"${helper[@]}" png "$t/small.png" 64 48 1
"${helper[@]}" png "$t/second.png" 65 48 2
"${helper[@]}" bmp "$t/alpha.bmp" "$t/alpha.png" 66 40
"${helper[@]}" ui "$t/big.png" 1920 1080 5  # past 256 KiB: sent by INCR
text='Міреланта: текст ✓'
probe_file "{\"paste_app\": \"Python3\", \"text\": \"$text\"}" "$root/tests/desktop/intake_probe.js"

"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^main ready'
wait_line '^quick ready'
expect_line 'main status {"hotkey":"Ctrl+Alt+V","ok":true,"error":null}'
expect_line 'main copy-unknown error ERR:not_found'

# 1. A PNG copied with xclip becomes a shot; copy_shot gives its pixels back as
#    PNG and as a bitmap, and the program's own copy is not taken again.
clip -t image/png -i "$t/small.png"
wait_line '^main shot 64x48 clipboard '
same "$(shot_path 64x48)" "$t/small.png" "the stored shot differs from the copied picture"
wait_line '^main copy-small null'
clip -o -t TARGETS >"$t/targets.txt"
for target in TARGETS TIMESTAMP image/png image/bmp; do
  grep -qx "$target" "$t/targets.txt" || fail "the copy does not offer $target"
done
clip -o -t image/png >"$t/out.png"
same "$t/out.png" "$t/small.png" "copy_shot: image/png differs"
clip -o -t image/bmp >"$t/out.bmp"
same "$t/out.bmp" "$t/small.png" "copy_shot: image/bmp differs"
past_own_copy

# 2. Copied text is no shot: the next shot is the next picture.
printf 'just some text' | clip
clip -t image/png -i "$t/second.png"
wait_line '^main shot 65x48 clipboard '
[ "$(grep -c '^main shot ' "$t/probe.txt")" -eq 2 ] || fail "an unexpected shot was taken"

# 3. An owner that offers only a bitmap; its alpha is kept. Then text from the program.
own image/bmp "$t/alpha.bmp"
wait_line '^main shot 66x40 clipboard '
same "$(shot_path 66x40)" "$t/alpha.png" "the bitmap's shot differs (alpha lost?)"
wait_line '^main copy-text null'
[ "$(clip -o)" = "$text" ] || fail "the copied text reads back as: $(clip -o)"
[ "$(clip -o -t 'text/plain;charset=utf-8')" = "$text" ] || fail "text/plain;charset=utf-8 differs"
past_own_copy

# 4. A picture large enough for INCR, both ways.
own image/png "$t/big.png"
wait_line '^main shot 1920x1080 clipboard '
same "$(shot_path 1920x1080)" "$t/big.png" "the INCR picture's shot differs"
wait_line '^main copy-big null'
clip -o -t image/png >"$t/big-out.png"
same "$t/big-out.png" "$t/big.png" "copy_shot of a large picture: image/png differs"
clip -o -t image/bmp >"$t/big-out.bmp"
same "$t/big-out.bmp" "$t/big.png" "copy_shot of a large picture: image/bmp (INCR) differs"
grep -q '^main capture-error' "$t/probe.txt" && fail "capture reported an error"
past_own_copy

# 5. The hotkey shows the quick window and hides it; a held key does not toggle it.
[ "$(quick_state)" = hidden ] || fail "the quick window shows at start"
xdotool key ctrl+alt+v
wait_quick viewable
wait_line '^quick quick-open '
xdotool key ctrl+alt+v
wait_quick hidden
opened=$(grep -c '^quick quick-open ' "$t/probe.txt")
xdotool keydown ctrl+alt+v
sleep 1.2  # the server repeats the key meanwhile
xdotool keyup ctrl+alt+v
wait_quick viewable
opens() { (($(grep -c '^quick quick-open ' "$t/probe.txt") >= $1)); }
wait_until "the page's quick-open of the held hotkey" opens $((opened + 1))
sleep 0.3  # time for a late repeat to toggle it again, which it must not
opens $((opened + 2)) && fail "a held hotkey toggled the window again"
[ "$(quick_state)" = viewable ] || fail "a held hotkey hid the window again"
xdotool key ctrl+alt+v
wait_quick hidden
# Turning to another window hides it too.
xdotool key ctrl+alt+v
wait_quick viewable
# The main window: the program's other shown window (its title follows the page's language).
quick_window=$(xdotool search --onlyvisible --name 'швидка вставка' | head -n1)
main_window=$(xdotool search --onlyvisible --class mirelanta | grep -vx "$quick_window" | head -n1 || true)
[ -n "$main_window" ] || fail "the main window is not found"
xdotool windowactivate --sync "$main_window"
wait_quick hidden

# 6. Pasting into the window that was in front: it receives Ctrl+V and the picture.
: >"$t/target.log"
"${helper[@]}" target "$t/target.log" >/dev/null 2>&1 &
target_pid=$!
helpers+=($target_pid)
target_window=$(xdotool search --sync --name '^paste-target$' | head -n1)
xdotool windowactivate --sync "$target_window"
xdotool key ctrl+alt+v
wait_line '^quick quick-open Python3'
wait_line '^quick paste '
expect_line 'quick target "Python3"'
expect_line 'quick paste-many-none null'
expect_line 'quick paste null'
wait_for "$t/target.log" '^key ctrl+v'
wait_for "$t/target.log" '^pasted 64x48'
wait_quick hidden

grep -q '^main capture-error' "$t/probe.txt" && fail "capture reported an error"
[ "$(grep -c '^main shot ' "$t/probe.txt")" -eq 4 ] || fail "the program's own copies were taken as shots"

# The steps below begin with a marker picture 41 pixels high, which the
# probe acts on. The paste target goes first: the window in front when the
# main one hides must be no Python3, or the quick window would paste into it.
kill "$target_pid"
for _ in $(seq 200); do xdotool search --name '^paste-target$' >/dev/null 2>&1 || break; sleep 0.05; done
past_own_copy
marker() {  # width: a picture 41 pixels high on the clipboard
  "${helper[@]}" png "$t/marker-$1.png" "$1" 41 "$1"
  clip -t image/png -i "$t/marker-$1.png"
}

# 7. A rule files a new clipboard shot into a new folder with a new tag: the
#    side bar shows both, counted as the core counts them.
marker 74
wait_line '^main rule set$'
"${helper[@]}" png "$t/filed.png" 74 45 3
clip -t image/png -i "$t/filed.png"
wait_line '^main filed '
grep '^main filed ' "$t/probe.txt" | grep -q '^main filed true ' || fail "the side bar does not show the rule's folder and tag: $(grep '^main filed ' "$t/probe.txt")"

# 8. A tooltip goes with its element: the pointer rests on the settings' back
#    button until its tooltip shows, then the view changes under it.
tooltip_shown() {
  local id
  for id in $(xwininfo -root -children | awk '/\("mirelanta" "Mirelanta"\)/ {print $1}'); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && return 0
  done
  return 1
}
tooltip_is() {  # shown or gone
  if tooltip_shown; then [ "$1" = shown ]; else [ "$1" = gone ]; fi
}
wait_tooltip() {  # shown or gone
  wait_until "the tooltip $1 (line ${BASH_LINENO[0]})" tooltip_is "$1"
}
xdotool windowactivate --sync "$main_window"
marker 71
wait_line '^main tooltip at '
read -r _ _ _ px py < <(grep '^main tooltip at ' "$t/probe.txt")
box=$(window_box main) || fail "the main window's place is not found"
read -r wx wy _ _ <<<"$box"
xdotool mousemove $((wx + px - 1)) $((wy + py)) mousemove $((wx + px)) $((wy + py))
wait_tooltip shown
marker 72
wait_line '^main left the settings true'
wait_tooltip gone

# 9. No tooltip over an open menu: the pointer reaches the language button
#    and clicks at once, and the hand moves a pixel while the menu is open.
#    The desktop shows a tooltip half a second after the pointer stops, so
#    none may show in four times that; once the menu is closed, one does.
marker 73
wait_line '^main lang at '
read -r _ _ _ lx ly < <(grep '^main lang at ' "$t/probe.txt")
xdotool mousemove $((wx + lx - 1)) $((wy + ly)) mousemove $((wx + lx)) $((wy + ly)) click 1
wait_line '^main lang menu open true'
xdotool mousemove_relative 1 0
for _ in $(seq 40); do
  tooltip_shown && fail "a tooltip shows over the open language menu"
  sleep 0.05
done
xdotool key Escape
wait_line '^main lang menu closed true'
xdotool mousemove_relative -- -1 0
wait_tooltip shown

# 10. The hotkey recorder takes any combination, the current hotkey too: the
#     grab lets go while it listens, and takes the keys again however the
#     listening ends (recorded, cancelled, the page loaded anew, the window
#     hidden).
hotkey_works() {  # the hotkey opens the quick window, and closes it again
  xdotool key ctrl+alt+v
  wait_quick viewable
  xdotool key ctrl+alt+v
  wait_quick hidden
}
recorder_step() {  # marker width, the probe's line once listening
  marker "$1"
  wait_line "^main $2\$"
  xdotool windowactivate --sync "$main_window"
}
opened=$(grep -c '^quick quick-open ' "$t/probe.txt")
recorder_step 67 'recording current'
xdotool key ctrl+alt+v
wait_line '^main recorded '
expect_line 'main recorded true toast names it true'
[ "$(quick_state)" = hidden ] || fail "the hotkey opened the quick window while the recorder listened"
[ "$(grep -c '^quick quick-open ' "$t/probe.txt")" -eq "$opened" ] || fail "the quick window opened while the recorder listened"
hotkey_works
recorder_step 68 'recording cancel'
xdotool key Escape
wait_line '^main cancelled true'
hotkey_works
recorder_step 69 'recording reload'
wait_line '^main reloaded recording false'
hotkey_works
recorder_step 70 'recording hide'
wait_line '^main hidden hidden recording false'
# 11. The main window closed to the background: openbox still names it the
#     active window, yet a hidden window is in front of nobody, and the next
#     clipboard shot is the other programs' ("Інше"). Shown, in front, it gave
#     the program's own name.
"${helper[@]}" png "$t/hidden.png" 60 30 6
clip -t image/png -i "$t/hidden.png"
wait_line '^main shot 60x30 clipboard '
[ "$(shot_app 71x41)" = 'Міреланта' ] || fail "a shot with the main window in front is filed under: $(shot_app 71x41)"
[ "$(shot_app 60x30)" = 'Інше' ] || fail "a shot after the main window was hidden is filed under: $(shot_app 60x30)"
hotkey_works
echo "test-intake: passed"
