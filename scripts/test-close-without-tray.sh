#!/usr/bin/env bash
# End-to-end test of closing the main window on a desktop without a tray
# (Xvfb without a system tray, a session bus without a watcher of status
# items): every close asks, also after the user was told once (tray_hint set),
# with the text for a desktop without the icon; hiding and starting the program
# again brings the window back; quitting from the dialog ends it with 0. The
# page runs tests/desktop/no_tray_probe.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-close-without-tray
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
need_tools Xvfb dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true, "tray_hint": true}' >"$lib/.mirelanta/settings.json"
probe_file '{}' "$root/tests/desktop/no_tray_probe.js"

export LANG=en_US.UTF-8
"$program" >"$t/app.log" 2>&1 &
app_pid=$!

# The texts the dialog must show, from the English dictionary.
mapfile -t want < <(/usr/bin/python3 -c '
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
print(d["hint.titleNoTray"])
print(d["hint.textNoTray"].replace("{hotkey}", "Ctrl+Alt+V"))' "$root/app/ui/src/i18n/en.json")

for round in 1 2 3; do
  wait_line "^round $round text="
  expect_line "round $round asked=true visible=true"
  expect_line "round $round title=${want[0]}"
  expect_line "round $round text=${want[1]}"
  if ((round < 3)); then
    wait_line "^round $round hidden="
    expect_line "round $round hidden=true"
    # A second start brings the window back (and ends at once itself).
    timeout "$(patience)" "$program" >>"$t/second.log" 2>&1 || fail "the second start ended with $?"
  fi
done
wait_line '^quitting$'
end_program
[ "$code" -eq 0 ] || fail "quitting from the dialog ended the program with $code"
echo "test-close-without-tray: passed"
