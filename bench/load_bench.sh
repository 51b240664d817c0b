#!/usr/bin/env bash
# The window under load, in the real program under Xvfb with a library of
# SHOTS (figures only, never a pass/fail on time), with the baselines of the
# same run (bench/load_probe.js is the page's half):
#  - "save a copy" of a 480 x 320 area blurred on a 3840 x 2160 shot, from
#    Enter to the copy shown in the viewer (RUNS times);
#  - the hotkey to the quick panel drawn with the newest shot first (RUNS
#    times: the first opening after start apart from the later ones), against
#    a bare GTK window of the panel's size shown by a hotkey of its own
#    (bench/bare_quick.cpp) in the same run; then RUNS times the opening
#    right after a new clipboard shot; the start (launch to the main
#    window's first cards, to each window's page ready) and the memory of
#    the program and its web processes once both pages are ready;
#  - the page's round trip and its frames while IMPORT pictures are imported
#    and the recognition queue is kept busy, against the same while idle.
# Libraries and the pictures to import are made in LIBRARIES (default: the
# temporary folder) and kept there when it is given, for the next run.
# Usage: BUILD_DIR=build bash bench/load_bench.sh   (SHOTS=100000 IMPORT=1000 RUNS=5 PARTS=blur,quick,import)
# SETTLE=seconds waits that long before the first press of the quick-paste
# hotkey, once the program has settled (default 0: at once).
# DEBUG=true adds, for each quick-panel opening, the page's frames after the
# event and the first change of its cards (ms after the event); for the import,
# the frames later than 250 ms, when "import-done" came, and the window's list
# work during the import by part (shot events, counts, summary, lists: ms in calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=load-bench
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/bench/make_library"
pictures="$build/bench/import_run"
bare="$build/bench/bare_quick"
helper=(/usr/bin/python3 "$root/tests/desktop/x11_helper.py")
shots=${SHOTS:-100000}
import_count=${IMPORT:-1000}
runs=${RUNS:-5}
parts=${PARTS:-blur,quick,import}
debug=${DEBUG:-false}
# xdotool reads DEBUG too, and then prints every command.
xkey() { env -u DEBUG xdotool key "$@"; }
need_built "$program" "$maker" "$pictures" "$bare"
need_tools xdotool xclip Xvfb pgrep

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
export LANG=uk_UA.UTF-8
echo "load-bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $shots shots, parts $parts"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
now_ms() { date +%s%3N; }
count_lines() { grep -c -- "$1" "$t/probe.txt" 2>/dev/null || true; }
has_lines() { [ "$(count_lines "$1")" -ge "$2" ]; }
bare_drawn() { [ "$(grep -c '^drawn' "$t/bare.txt" || true)" -ge "$1" ]; }

big_png() {  # path: 3840 x 2160, no two rows alike, so that a blurred area changes it
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys, zlib
w, h = 3840, 2160
rows = []
for y in range(h):
    row = bytearray(b"\0")
    row += bytes(v for x in range(w) for v in ((x * 7 + y * 3) & 255, (x ^ y) & 255, (x * y >> 6) & 255))
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b""))
PY
}

store=${LIBRARIES:-$t}
fresh_home app
if [ -n "${LIBRARIES:-}" ]; then
  # The records hold the paths they were made with: the pictures folder is kept.
  mkdir -p "$LIBRARIES/pictures-$shots"
  echo "XDG_PICTURES_DIR=\"$LIBRARIES/pictures-$shots\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
  lib="$LIBRARIES/pictures-$shots/Міреланта"
  # What earlier runs added (the seed, imports, copies) goes: only the made shots stay.
  rm -rf "$lib"
fi
"$maker" "$lib" "$shots" 0 >/dev/null
mkdir -p "$lib/.mirelanta"
# Without stacks: the copy, near-identical to its shot, would be folded under it.
printf '{"first_run_done": true, "stack_similar": false}' >"$lib/.mirelanta/settings.json"

# The seed: newer than every shot of the library, so the newest of all.
seed="$t/seed"
mkdir -p "$seed"
[ -f "$store/big-3840.png" ] || big_png "$store/big-3840.png"
cp "$store/big-3840.png" "$seed/big-3840.png"
[ -d "$store/ocr-8" ] || "$pictures" make "$store/ocr-8" 8 >/dev/null
cp "$store/ocr-8/"* "$seed/"
touch -d '+1 minute' "$seed"/*
touch -d '+2 minutes' "$seed/big-3840.png"  # the newest of all, alone
place="$store/import-$import_count"
[ -d "$place" ] || "$pictures" make "$place" "$import_count" >/dev/null

# The baseline of the panel: the bare window, its hotkey pressed RUNS times.
bare_ms=()
"$bare" >"$t/bare.txt" 2>/dev/null &
bare_pid=$!
wait_until "the bare window ready" grep -q '^ready' "$t/bare.txt"
for i in $(seq "$runs"); do
  t0=$(now_ms)
  xkey ctrl+alt+b
  wait_until "the bare window drawn" bare_drawn "$i"
  bare_ms+=($(($(awk '/^drawn/ {d=$2} END {print d}' "$t/bare.txt") - t0)))
  xkey ctrl+alt+b
done
kill "$bare_pid" 2>/dev/null || true
wait "$bare_pid" 2>/dev/null || true

probe_file "{\"parts\":\"$parts\",\"place\":\"$place\",\"seed\":\"$seed\",\"runs\":$runs,\"debug\":$debug}" "$root/bench/load_probe.js"
launched=$(now_ms)
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
if [[ $parts == *blur* ]]; then
  for i in $(seq 0 $((runs - 1))); do
    wait_line "^main blur $i:\|^main blur-error\|timeout"
    grep -q '^main blur-error\|timeout' "$t/probe.txt" && fail "the blurred copy"
  done
fi
rss_mb() { awk '/^VmRSS/ {printf "%d", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo 0; }
memory() {  # MB resident: the program, its web processes
  local web=0 p
  for p in $(pgrep -P "$app_pid" -f WebKitWebProcess || true); do web=$((web + $(rss_mb "$p"))); done
  echo "program $(rss_mb "$app_pid") MB, web processes $web MB"
}
quick_ms=()
quick_stages=()
new_shot_ms=()
new_shot_stages=()
opened=0
quick_open() {  # presses the hotkey: the time to the panel drawn in $took, its stages in $stages
  local t0
  opened=$((opened + 1))
  t0=$(now_ms)
  xkey ctrl+alt+v
  wait_until "the quick panel drawn" has_lines '^quick drawn\|^quick timeout' "$opened"
  grep -q '^quick timeout' "$t/probe.txt" && fail "the quick panel"
  took=$(($(awk '/^quick drawn/ {d=$3} END {print d}' "$t/probe.txt") - t0))
  # Where the time went: the event's arrival in the page and the page made visible.
  stages=$(awk -v t0="$t0" '/^quick drawn/ {e=$6 - t0; v=($8 == "null") ? "?" : $8 - t0} END {print e "/" v}' "$t/probe.txt")
  xkey Escape
  wait_until "the quick panel hidden" has_lines '^quick hidden' "$opened"
}
if [[ $parts == *quick* ]]; then
  wait_line '^quick ready'
  wait_line '^main quick-part'
  wait_line '^main cards'
  started="main window's first cards $(($(awk '/^main cards/ {print $3; exit}' "$t/probe.txt") - launched)) ms,"
  started+=" page ready $(($(awk '/^main ready/ {print $3; exit}' "$t/probe.txt") - launched)) ms,"
  started+=" quick panel's $(($(awk '/^quick ready/ {print $3; exit}' "$t/probe.txt") - launched)) ms after the launch"
  memory_ready=$(memory)
  sleep "${SETTLE:-0}"
  for i in $(seq "$runs"); do
    quick_open
    quick_ms+=("$took")
    quick_stages+=("$stages")
  done
  # The opening right after a new clipboard shot: the hotkey is pressed as soon
  # as the panel has the shot's event.
  for i in $(seq "$runs"); do
    "${helper[@]}" png "$t/clip-$i.png" 64 48 "$i"
    news=$(count_lines '^quick added')
    xclip -selection clipboard -t image/png -i "$t/clip-$i.png"
    wait_until "the new shot's event in the panel" has_lines '^quick added' $((news + 1))
    quick_open
    new_shot_ms+=("$took")
    new_shot_stages+=("$stages")
  done
  set_flag quick-done
fi
wait_line '^main done'
end_program
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep -q 'timeout\|probe-error' "$t/probe.txt" && fail "$(grep 'timeout\|probe-error' "$t/probe.txt" | head -3)"

echo "== $shots shots, load $(cut -d' ' -f1-3 /proc/loadavg)"
grep '^main blur ' "$t/probe.txt" | sed 's/^main /  /' || true
grep '^quick quick-debug ' "$t/probe.txt" | sed 's/^quick /  /' || true
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
if ((${#quick_ms[@]})); then
  # The first opening after start apart: it may wait for what later ones find done.
  qm=$(printf '%s\n' "${quick_ms[@]:1}" | median)
  bm=$(printf '%s\n' "${bare_ms[@]:1}" | median)
  echo "  hotkey to the quick panel drawn: first ${quick_ms[0]} ms, later median ${qm:-?} ms (${quick_ms[*]:1});" \
    "bare GTK window first ${bare_ms[0]} ms, later median ${bm:-?} ms (${bare_ms[*]:1})"
  echo "  first opening / later: $(ratio "${quick_ms[0]}" "${qm:-0}")x; first / the bare window's first:" \
    "$(ratio "${quick_ms[0]}" "${bare_ms[0]}")x; later / the bare window's later: $(ratio "${qm:-0}" "${bm:-0}")x"
  echo "  of it, the quick-open event in the page / the page visible at (ms after the key): ${quick_stages[*]}"
  nm=$(printf '%s\n' "${new_shot_ms[@]}" | median)
  echo "  right after a new clipboard shot: median ${nm} ms (${new_shot_ms[*]}), / later: $(ratio "$nm" "${qm:-0}")x;" \
    "event / visible: ${new_shot_stages[*]}"
  echo "  start: $started; memory once both are ready: $memory_ready"
fi
grep -E '^main (idle|import|debug) ' "$t/probe.txt" | sed 's/^main /  /' || true
