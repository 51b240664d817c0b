#!/usr/bin/env bash
# A huge picture on the clipboard, as the real program under Xvfb takes it (not
# run by CI; figures only): a 16384 × 16384 PNG of about 1 MB (one colour, as
# large as the picture limits allow), then a 1920 × 1080 screenshot copied one
# second after it. Reports the time from each change to its "shot-added", and
# the program's peak memory (VmHWM) before the copies, once both are shots and,
# with recognition on, once the huge picture's text is read.
# Needs several GiB: run it under `flock /work/locks/bigmem`.
# Usage: BUILD_DIR=build AUTO_OCR=false bash bench/huge_picture.sh
#        (PROGRAM=path/to/mirelanta measures another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=huge-picture
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program=${PROGRAM:-$build/app/mirelanta}
auto_ocr=${AUTO_OCR:-false}
need_built "$program"
need_tools Xvfb dbus-run-session

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
helper=(/usr/bin/python3 "$root/tests/desktop/x11_helper.py")
fresh_home huge
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true, "auto_ocr": %s}' "$auto_ocr" >"$lib/.mirelanta/settings.json"

# One colour, deflated as far as it goes: 1 GiB of pixels in about 1 MB.
/usr/bin/python3 - "$t/huge.png" 16384 16384 <<'PY'
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
row = b"\0" + bytes([40, 90, 160, 255]) * w
c = zlib.compressobj(9)
idat = b"".join([c.compress(b"\0" + bytes([7, 1, 2, 255]) + row[5:])] + [c.compress(row) for _ in range(h - 1)] + [c.flush()])
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
PY
"${helper[@]}" ui "$t/small.png" 1920 1080 3

probe_file '{}' - <<'JS'
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  await b.on_backend_event('shot-added', (e) => log(`shot ${Date.now()} ${e.payload.width}x${e.payload.height}`));
  await b.on_backend_event('shot-updated', (e) => log(`updated ${Date.now()} ${e.payload.width}x${e.payload.height} ocr=${e.payload.ocr}`));
  await b.on_backend_event('capture-error', (e) => log(`error ${e.payload}`));
  await log('ready');
})();
JS
peak() { awk '/^VmHWM/ {printf "%.0f MiB", $2 / 1024}' "/proc/$app_pid/status"; }
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^ready' 60
sleep 1
echo "huge-picture: program ready, peak memory so far $(peak) (load: $(cut -d' ' -f1-3 /proc/loadavg))"

"${helper[@]}" burst "$t/changes.txt" 1000 "$t/huge.png" "$t/small.png" &
burst_pid=$!
wait_line '^shot [0-9]* 16384x16384' 600
wait_line '^shot [0-9]* 1920x1080' 600
kill "$burst_pid" 2>/dev/null || true
for size in 16384x16384 1920x1080; do
  n=$([ "$size" = 1920x1080 ] && echo 1 || echo 0)
  changed=$(awk -v n="$n" '$2 == n {print $1}' "$t/changes.txt")
  added=$(awk -v s="$size" '$1 == "shot" && $3 == s {print $2; exit}' "$t/probe.txt")
  awk -v a="$added" -v c="$changed" -v s="$size" 'BEGIN {printf "huge-picture: %s change to shot-added %.1f s\n", s, (a - c) / 1000}'
done
echo "huge-picture: peak memory once both are shots: $(peak)"
if [ "$auto_ocr" = true ]; then
  wait_line '^updated [0-9]* 16384x16384 ocr=[^3]' 900
  echo "huge-picture: peak memory once the huge picture's text is read: $(peak)"
fi
grep '^error' "$t/probe.txt" || true
