#!/usr/bin/env bash
# End-to-end test of the desktop services under Xvfb on a private session bus:
# the tray item with its menu (a fake StatusNotifierWatcher stands in for the
# tray host), notices with their actions (a fake notification service), the
# clicks on both, and the autostart entry of a program whose path needs quoting.
# tests/desktop/services.py plays the desktop, tests/desktop/services_probe.js
# the page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-desktop-services
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
need_built "$program"
need_tools Xvfb dbus-run-session
/usr/bin/python3 -c 'import dbusmock, gi' 2>/dev/null ||
  { echo "test-desktop-services: python3-dbusmock or python3-gi missing (scripts/deps.sh installs them)"; exit 1; }

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
probe_file '{}' "$root/tests/desktop/services_probe.js"

# The program runs from a folder whose name needs quoting in a desktop entry
# ("%" is left to the unit test: GLib looks for the program before it expands
# "%%", so no entry can start a program whose path holds one on GNOME).
bin="$t/bin \$HOME \"q\" \`x\` \\ dir"
mkdir -p "$bin"
ln "$program" "$bin/mirelanta" 2>/dev/null || cp "$program" "$bin/mirelanta"

# The status-item library is made to hear of the tray host before it has its
# own bus connection (a race a busy machine sometimes runs): the item must
# still reach the host.
need_tools cc pkg-config
# shellcheck disable=SC2046
cc -shared -fPIC -o "$t/late_bus.so" "$root/tests/desktop/late_bus.c" $(pkg-config --cflags --libs gio-2.0) -ldl

T="$t" LIB="$lib" LATE_BUS="$t/late_bus.so" /usr/bin/python3 "$root/tests/desktop/services.py" "$bin/mirelanta"
