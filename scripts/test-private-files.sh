#!/usr/bin/env bash
# End-to-end test of the program's private files, with the real program under
# Xvfb: a first start in a fresh home (no data home yet, the default place under
# $XDG_DATA_HOME) with umask 022. Every folder the program makes for itself (the
# data home with the web view's storage, the library's metadata folder with a
# problem report's folder and archive) must be 0700 and every file in them 0600,
# the web view's included; the library folder of pictures follows the umask like
# any picture folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-private-files
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
need_tools Xvfb xwininfo dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
# The data home where a user's lies: nothing of it exists yet.
unset MIRELANTA_HOME
data_home="$XDG_DATA_HOME/Mirelanta"
[ ! -e "$XDG_DATA_HOME" ] || fail "the fresh home already has $XDG_DATA_HOME"
mkdir -p "$t/signal"
umask 022

probe_file "{\"signal\":\"$t/signal\",\"picture\":\"$root/app/ui/public/favicon.png\"}" \
  "$root/tests/desktop/private_files_probe.js"
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^ready$'
expect_line 'stored stored'
expect_line "report 1 $(ls "$lib"/.mirelanta/reports/*.zip)"
# The web view writes its storage on its own time: wait for the file.
local_storage() { [ -n "$(find "$data_home/webview" -type f -path '*localstorage*' 2>/dev/null)" ]; }
wait_until "the web view's local storage under $data_home/webview" local_storage
cp "$root/app/ui/public/favicon.png" "$t/signal/end.png"
end_program
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"

# Every folder and file the program made for itself. The messaging host's
# manifest, which browsers read and which holds nothing private, is 0644 like its
# copies in the browsers' folders.
manifest="$data_home/media.tavimoro.mirelanta.json"
[ "$(stat -c %a "$manifest")" = 644 ] || fail "the manifest is $(stat -c %a "$manifest")"
wrong=$(find "$XDG_DATA_HOME" "$lib/.mirelanta" ! -path "$manifest" \( \( -type d ! -perm 0700 \) -o \( -type f ! -perm 0600 \) \) |
  while read -r p; do echo "$(stat -c %a "$p") $p"; done)
[ -z "$wrong" ] || fail "not private:
$wrong"
[ "$(stat -c %a "$lib")" = 755 ] || fail "the library folder is $(stat -c %a "$lib"), not the umask's 755"
echo "test-private-files: passed ($(find "$XDG_DATA_HOME" "$lib/.mirelanta" | wc -l) folders and files checked)"
