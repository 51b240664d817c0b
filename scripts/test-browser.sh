#!/usr/bin/env bash
# End-to-end test of the browser inbox and the folder import, with the real
# program under Xvfb in a temporary home and the real messaging helper: the
# program registers the helper at start; a shot sent through the helper as a
# browser would send it becomes a shot that the page hears of, and the helper's
# answer says imported; the first import at start and an import of a chosen
# folder reach the page with their events.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
helper="$build/app/host/mirelanta-host"
for f in "$program" "$helper"; do [ -x "$f" ] || { echo "test-browser: $f not built"; exit 1; }; done
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "test-browser: $tool missing (scripts/deps.sh installs it)"; exit 1; }
done

if [ -z "${MIRELANTA_IN_TEST_BUS:-}" ]; then
  MIRELANTA_IN_TEST_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

session_name=test-browser
# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app

# A PNG of a given colour (no image tools needed).
png() {  # path r g b
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys, zlib
path, r, g, b = sys.argv[1], *map(int, sys.argv[2:5])
w, h = 24, 16
raw = b"".join(b"\0" + bytes([r, g, b, 255]) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
}

mkdir -p "$HOME/Pictures/Screenshots" "$t/chosen/sub" "$lib/.mirelanta"
png "$HOME/Pictures/Screenshots/first.png" 200 30 30
png "$t/chosen/sub/mine.png" 30 200 30
printf 'broken' >"$t/chosen/broken.png"
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"

probe_file "{\"folder\":\"$t/chosen\"}" "$root/tests/desktop/intake_files_probe.js"

"$program" >"$t/app.log" 2>&1 &
app_pid=$!

wait_line '^ready-for-browser$' 60
expect_line "startup-import app=Знімки екрана name=first.png"
expect_line "imported-once true"
expect_line 'places [["Знімки екрана",true],["Зображення",false]]'

# The program registered its helper at start.
manifest="$XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts/media.tavimoro.mirelanta.json"
[ -f "$manifest" ] || fail "no browser manifest at $manifest"
grep -q "\"path\": \"$(readlink -f "$helper")\"" "$manifest" || fail "the manifest names another helper: $(cat "$manifest")"
grep -q "Розширення браузера: зареєстровано: $MIRELANTA_HOME/media.tavimoro.mirelanta.json" "$MIRELANTA_HOME/ocr.log" ||
  fail "registration not logged: $(cat "$MIRELANTA_HOME/ocr.log" 2>/dev/null)"

# A shot from the extension, through the helper as the browser starts it.
png "$t/sent.png" 30 30 200
reply=$(/usr/bin/python3 - "$helper" "$t/sent.png" <<'PY'
import base64, json, struct, subprocess, sys
helper, picture = sys.argv[1], sys.argv[2]
data = base64.b64encode(open(picture, "rb").read()).decode()
msg = json.dumps({"type": "shot", "data": "data:image/png;base64," + data,
                  "title": "Сторінка оплати", "browser": "Chromium", "url": "https://example.org/"}).encode()
p = subprocess.run([helper], input=struct.pack("<I", len(msg)) + msg, capture_output=True, timeout=30)
n = struct.unpack("<I", p.stdout[:4])[0]
print(p.stdout[4:4 + n].decode())
PY
)
echo "test-browser: the helper answered $reply"
/usr/bin/python3 -c '
import json, sys
r = json.loads(sys.argv[1])
assert r["imported"] is True and r["ok"] is True and r["duplicate"] is False, r
assert r["path"].startswith(sys.argv[2] + "/"), r
' "$reply" "$lib" || fail "the helper's answer does not say imported: $reply"
wait_line '^browser-shot ' 30
path=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["path"])' "$reply")
expect_line "browser-shot app=Chromium title=Сторінка оплати path=$path"
[ -z "$(ls -A "$MIRELANTA_HOME/inbox")" ] || fail "the inbox kept files: $(ls -A "$MIRELANTA_HOME/inbox")"

wait_line '^quitting$' 60
expect_line "preview count=2 label=chosen"
expect_line 'import-done {"added":1,"found":2,"error":"ERR:import_picture|broken.png"} progress {"done":2,"total":2} added import:Тека'
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"
echo "test-browser: passed"
