#!/usr/bin/env bash
# End-to-end test of a full disk, with the real program under Xvfb: the library
# lies on a small tmpfs of its own (in a private mount namespace: as root, else
# as the root of a user namespace). An import of 60 pictures into the full
# library says why in the page's import result, and leaves no file of the
# program's behind; once space returns, the same import takes every picture.
# The export of every recognised text into a folder on that disk says how many
# files were not written and why, and writes them all once space returns.
# Where no mount namespace can be had, the script says so and passes: the import
# tests of test_import inject the same failure with a file size limit.
# Keeps a screenshot of the page's result when MIRELANTA_TEST_ARTIFACTS names a folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-full-disk
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
need_built "$program" "$maker"
need_tools Xvfb xwininfo dbus-run-session unshare

if [ -z "${MIRELANTA_IN_MOUNT_NS:-}" ]; then
  export MIRELANTA_IN_MOUNT_NS=1
  if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private -- bash "$0" "$@"
  elif unshare --user --map-root-user --mount true 2>/dev/null; then
    exec unshare --user --map-root-user --mount -- bash "$0" "$@"
  fi
  echo "test-full-disk: skipped: no mount namespace can be made here"
  exit 0
fi
in_own_bus "$@"

# The system's texts (strerror) in one language, whatever the machine's.
export LC_ALL=C.UTF-8
# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
mkdir -p "$lib" "$t/pictures" "$t/signal"
mount -t tmpfs -o size=8m,mode=0755 mirelanta-test "$lib"
# The tmpfs goes with the namespace; the program ends before it is unmounted,
# so that the clean-up can remove $t.
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null; umount "$lib" 2>/dev/null; cleanup' EXIT
# A library with four recognised texts; their export folder on the same disk.
# The page speaks English, and no notice comes between a toast and the probe.
made=$("$maker" "$lib" | awk '{print $1}')
mkdir -p "$lib/texts"
printf '{"first_run_done": true, "imported_once": true, "ui_lang": "en", "export_dir": "%s", "expiry_notify": false, "cleanup_day": 0}' \
  "$lib/texts" >"$lib/.mirelanta/settings.json"
dictionary() {  # key, then name=value pairs: the page's English text
  /usr/bin/python3 -c 'import json, sys
text = json.load(open(sys.argv[1]))[sys.argv[2]]
print(text.format(**dict(a.split("=", 1) for a in sys.argv[3:])))' "$root/app/ui/src/i18n/en.json" "$@"
}

# 60 pictures of 24 × 16 in colours of their own, outside the library.
/usr/bin/python3 - "$t/pictures" <<'PY'
import struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for i in range(60):
    w, h = 24, 16
    r, g, b = (i * 37) % 256, (i * 91) % 256, (i * 53 + 7) % 256
    raw = b"".join(b"\0" + bytes([r, g, b, 255]) * w for _ in range(h))
    with open(f"{folder}/shot-{i:02}.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
signal() {  # the probe counts the pictures in $t/signal
  cp "$t/pictures/shot-00.png" "$t/signal/$1.png"
}
# What the program may leave in its own folders: half-written files, and
# thumbnails whose id is no shot's (ids as the probe logged them).
leftovers() {  # probe line prefix
  local ids
  ids=$(awk -v p="$1 shots " 'index($0, p) == 1 {print $NF}' "$t/probe.txt" | tr ',' '\n')
  find "$lib/.mirelanta" -name '*.part*' -o -name '*.tmp'
  for f in "$lib/.mirelanta/thumbs"/*.jpg; do
    [ -e "$f" ] || continue
    grep -qxF "$(basename "$f" .jpg)" <<<"$ids" || echo "$f"
  done
}

probe_file "{\"pictures\":\"$t/pictures\",\"signal\":\"$t/signal\",\"exported\":\"$(dictionary msg.txtWritten n=)\"}" \
  "$root/tests/desktop/full_disk_probe.js"
"$program" >"$t/app.log" 2>&1 &
app_pid=$!

wait_line '^ready$'
# Fill the library's disk to the last block.
dd if=/dev/zero of="$lib/filler" bs=64k 2>/dev/null || true
free=$(df --output=avail -B1 "$lib" | tail -n1 | tr -d ' ')
[ "$free" -eq 0 ] || fail "the disk still has $free bytes free"
signal full

wait_line '^full-done$'
expect_line 'full import-done {"added":0,"found":60,"error":"ERR:import_store|No space left on device"}'
grep -q '^full toast error .*No space left on device$' "$t/probe.txt" || fail "the page does not show why: $(grep '^full toast' "$t/probe.txt")"
if [ -n "${MIRELANTA_TEST_ARTIFACTS:-}" ]; then
  mkdir -p "$MIRELANTA_TEST_ARTIFACTS"
  # shellcheck disable=SC2046
  /usr/bin/python3 "$root/scripts/x-screenshot.py" "$MIRELANTA_TEST_ARTIFACTS/full-disk-import.png" $(window_box main || true)
fi
left=$(leftovers full)
[ -z "$left" ] || fail "a full disk left files behind: $left"
grep -q 'Імпорт: .* не додано: No space left on device' "$MIRELANTA_HOME/ocr.log" || fail "the failure is not logged"
set_flag imported
wait_line '^full-exported$'
expect_line "full export toast error $(dictionary msg.txtFailed n=0 m=4 'e=No space left on device')"
if [ -n "${MIRELANTA_TEST_ARTIFACTS:-}" ]; then
  # shellcheck disable=SC2046
  /usr/bin/python3 "$root/scripts/x-screenshot.py" "$MIRELANTA_TEST_ARTIFACTS/full-disk-export.png" $(window_box main || true)
fi
[ -z "$(find "$lib/texts" -mindepth 1)" ] || fail "the failed export left files: $(find "$lib/texts" -mindepth 1)"

# Space returns.
rm "$lib/filler"
signal space
wait_line '^quitting$'
expect_line 'space import-done {"added":60,"found":60}'
grep -q '^space toast plain ' "$t/probe.txt" || fail "the second import's toast: $(grep '^space toast' "$t/probe.txt")"
[ "$(find "$lib/.mirelanta/thumbs" -name '*.jpg' | wc -l)" -eq $((made + 60)) ] || fail "not every shot has its thumbnail"
expect_line "space export toast plain $(dictionary msg.txtWritten n=4)"
[ "$(find "$lib/texts" -name '*.txt' | wc -l)" -eq 4 ] || fail "the export wrote: $(ls "$lib/texts")"
left=$(leftovers space)
[ -z "$left" ] || fail "files left behind after the second import: $left"
end_program
[ "$code" -eq 0 ] || fail "quit_app ended the process with $code"
echo "test-full-disk: passed"
