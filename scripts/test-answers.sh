#!/usr/bin/env bash
# End-to-end test of large answers under Xvfb: the real program and page, once
# with the web-process extension (the answer is parsed into the page from a
# sealed memory file) and once without it (the page fetches the text from the
# page scheme). Both must bring every answer whole; a text the page cannot read
# must be refused, not hang; an answer given after WebKit's idle time must not
# crash the program. The page runs tests/desktop/answers_probe.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-answers
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
[ -f "$build/app/webext/libmirelanta-webext.so" ] || { echo "test-answers: the web extension is not built"; exit 1; }
need_tools Xvfb dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"

run_way() {  # mode, idle step (true/false), extra environment
  probe_file "{\"mode\":\"$1\",\"idle\":$2}" "$root/tests/desktop/answers_probe.js"
  env $3 "$program" >"$t/app.log" 2>&1 &
  app_pid=$!
  wait_line '^after '
  if [ "$2" = true ]; then
    # The idle step is WebKit's own timers (twice its ten seconds with no
    # message at all), not the program's work: its wait allows for them.
    local patience_was=$patience_s
    patience_s=$((patience_s + 30))
    wait_line '^done$'
    patience_s=$patience_was
  else
    wait_line '^done$'
  fi
  end_program
  [ "$code" -eq 0 ] || fail "$1: the program ended with $code"
  expect_line "big true"
  expect_line "echo true"
  expect_line "many true"
  expect_line "broken the answer could not be read"
  expect_line "after true"
}

# 1. Through the extension: nothing waits in the page scheme. An answer after
# WebKit's idle time, and idle time again, leave the program running.
run_way channel true ""
expect_line "idle false Міреланта Міреланта"
expect_line "kind=3 first=refused again=refused made-up=refused"
[ "$(grep -c '^answer-channel: ' "$t/app.log")" -ge 5 ] || fail "the extension did not report its answers"
grep -q "^answer channel: the text is not JSON" "$t/app.log" || fail "the refused text was not reported"
refused=$(grep '^answer channel: .*; the page fetches it$' "$t/app.log" || true)
[ "$(printf '%s\n' "$refused" | grep -c .)" -eq 1 ] || fail "unexpected refusals: $refused"

# 2. Without it: the page fetches each answer once.
run_way loader false MIRELANTA_TEST_NO_WEB_EXTENSION=1
expect_line "kind=2 first=ok again=refused made-up=refused"
grep -q '^answer.channel' "$t/app.log" && fail "the extension answered though left out"
echo "test-answers: passed"
