#!/usr/bin/env bash
# The Debian package, packed from the main build (no second build) and checked
# as a user meets it: lintian reports no error, both desktop entries (the
# menu's and the autostart entry the program writes) validate and carry the
# same names, and the
# program, unpacked into a scratch root and started by its desktop entry's
# Exec under Xvfb, shows its page, registers the installed helper with the
# browsers, answers large requests through the installed web extension, finds
# Tesseract, and names its desktop entry and icon on its notices; once the
# program is removed, a session start skips its autostart entry. Nothing is
# installed on the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-package
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
need_built "$build/app/mirelanta"
need_tools cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate Xvfb dbus-run-session
openbox_autostart=$(dpkg -L openbox 2>/dev/null | grep '/openbox-xdg-autostart$' || true)
[ -x "$openbox_autostart" ] || { echo "$session_name: openbox-xdg-autostart missing (scripts/deps.sh installs it)"; exit 1; }

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"

# The package, from what the build made.
cpack --config "$build/CPackConfig.cmake" -B "$t/packages" >"$t/cpack.log" 2>&1 ||
  { cat "$t/cpack.log"; fail "cpack failed"; }
deb=$(ls "$t"/packages/mirelanta_*.deb)

# Its fields: the libraries' packages from dpkg-shlibdeps, Tesseract needed,
# the languages the program offers recommended.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for need in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libnotify4 tesseract-ocr; do
  [[ ", $depends," == *", $need "* || ", $depends," == *", $need,"* ]] || fail "Depends lacks $need: $depends"
done
for lang in ukr deu spa fra ita rus; do
  [[ "$recommends" == *"tesseract-ocr-$lang"* ]] || fail "Recommends lacks tesseract-ocr-$lang: $recommends"
done

# lintian: no error; its warnings are shown.
lintian --no-tag-display-limit "$deb" >"$t/lintian.txt" 2>&1 || true
if grep -q '^E: ' "$t/lintian.txt"; then
  cat "$t/lintian.txt"
  fail "lintian reports errors"
fi
grep '^W: ' "$t/lintian.txt" | sed 's/^/test-package: lintian /' || true

# Its contents in a scratch root.
dpkg-deb -x "$deb" "$t/root"
usr="$t/root/usr"
for f in bin/mirelanta lib/mirelanta/mirelanta lib/mirelanta/host/mirelanta-host \
  lib/mirelanta/webext/libmirelanta-webext.so share/applications/media.tavimoro.mirelanta.desktop \
  share/icons/hicolor/scalable/apps/media.tavimoro.mirelanta.svg \
  share/icons/hicolor/48x48/apps/media.tavimoro.mirelanta.png share/doc/mirelanta/copyright; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
[ "$(readlink "$usr/bin/mirelanta")" = ../lib/mirelanta/mirelanta ] || fail "/usr/bin/mirelanta is not the link"
entry="$usr/share/applications/media.tavimoro.mirelanta.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"

# A notification service, to see what the installed program's notices name.
/usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
notifications_pid=$!
notify_calls() {
  /usr/bin/python3 -c '
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
calls = bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.DBus.Mock", "GetMethodCalls", GLib.Variant("(s)", ("Notify",)),
                      None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
for _, (app, _, icon, *_rest, hints, _t) in calls:
    print(icon, hints.get("desktop-entry", ""))' 2>/dev/null
}
notify_up() { notify_calls >/dev/null; }
wait_until "the notification service" notify_up

# The program as the menu starts it: the entry's Exec, the scratch root's
# programs on the path.
fresh_home app
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
probe_file '{}' "$root/tests/desktop/package_probe.js"
mapfile -d '' -t argv < <(PATH="$usr/bin:$PATH" /usr/bin/python3 -c '
import sys
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
ok, argv = GLib.shell_parse_argv(info.get_commandline())
sys.stdout.write("\0".join(argv) + "\0")' "$entry")
[ "${argv[0]:-}" = mirelanta ] || fail "the entry runs '${argv[*]}'"
LANG=en_US.UTF-8 PATH="$usr/bin:$PATH" "${argv[@]}" >"$t/app.log" 2>&1 &
app_pid=$!

wait_line '^answer '
expect_line "page drawn=true visible=true title=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["app.name"])' "$root/app/ui/src/i18n/en.json")"
expect_line "answer kind=3 whole=true"
grep -q '^answer-channel: ' "$t/app.log" || fail "the web extension did not answer"

# The notice names the desktop entry and the installed icon.
wait_line '^notice '
expect_line "notice true"
[ "$(notify_calls)" = "media.tavimoro.mirelanta media.tavimoro.mirelanta" ] ||
  fail "the notice names: $(notify_calls)"

# What the logs say: the installed helper registered, Tesseract found.
log_has() {  # pattern
  wait_until "'$1' in ocr.log" grep -qs -- "$1" "$MIRELANTA_HOME/ocr.log"
}
log_has "Розширення браузера: зареєстровано: $MIRELANTA_HOME/media.tavimoro.mirelanta.json"
for manifest in "$MIRELANTA_HOME" "$XDG_CONFIG_HOME/chromium/NativeMessagingHosts"; do
  path=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["path"])' \
    "$manifest/media.tavimoro.mirelanta.json")
  [ "$path" = "$usr/lib/mirelanta/host/mirelanta-host" ] || fail "the manifest in $manifest names $path"
done
log_has "Запуск [0-9.]*: tesseract "

# Start with the session: the entry runs the link on the path, hidden, with the icon.
autostart="$XDG_CONFIG_HOME/autostart/media.tavimoro.mirelanta.desktop"
[ -f "$autostart" ] || fail "no autostart entry"
desktop-file-validate "$autostart" || fail "the autostart entry does not validate"
grep -qxF "Exec=\"$usr/bin/mirelanta\" --hidden" "$autostart" || fail "autostart: $(grep ^Exec "$autostart")"
grep -qx "Icon=media.tavimoro.mirelanta" "$autostart" || fail "autostart entry without the icon"
grep -qxF "TryExec=$usr/bin/mirelanta" "$autostart" || fail "autostart: $(grep ^TryExec "$autostart")"
# The session's list of start-up programs names it as the menu does.
[ "$(grep '^Name[=[]' "$autostart")" = "$(grep '^Name[=[]' "$entry")" ] ||
  fail "the autostart entry's names differ from the menu's: $(grep '^Name' "$autostart")"

set_flag checked
wait_line '^done$'
end_program
kill "$notifications_pid" 2>/dev/null || true
[ "$code" -eq 0 ] || fail "the program ended with $code"

# Removed as apt removes it, the autostart entry stays in the home: a session
# start that runs whatever an entry names (openbox's) skips it once the
# program is gone. Its list marks an entry it would run with [*].
would_start() {
  XDG_CONFIG_DIRS=/nonexistent "$openbox_autostart" --list 2>&1 |
    awk -v file="File: $autostart" '/^\[/ {mark = substr($0, 1, 3)} index($0, file) {print mark}'
}
[ "$(would_start)" = "[*]" ] || fail "openbox would not start the installed program: $(would_start)"
rm -r "$usr"
[ "$(would_start)" = "[ ]" ] || fail "openbox would start the removed program: $(cat "$autostart")"
echo "test-package: passed ($(basename "$deb"), lintian: $(grep -c '^W: ' "$t/lintian.txt" || true) warnings)"
