#!/usr/bin/env bash
# Clipboard burst on the real program under Xvfb (not run by CI; figures only):
# COUNT different 1920 × 1080 screenshot-like pictures are put on the clipboard
# INTERVAL_MS apart by one owner (tests/desktop/x11_helper.py burst). Reports
# how many became shots and whether in order (a popular clipboard manager keeps
# 20 of 20 here), the time from each clipboard change to its "shot-added" in
# the page (target under 150 ms for one picture), and where one picture's time
# goes (bench/clipboard_stages, same pictures, same run), with `xclip -o` reading
# the same pictures as the baseline for the reading.
# Usage: BUILD_DIR=build bash bench/clipboard_burst.sh   (COUNT=20 INTERVAL_MS=50)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=clipboard-burst
# shellcheck source=../scripts/preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
stages="$build/bench/clipboard_stages"
count=${COUNT:-20}
interval=${INTERVAL_MS:-50}
need_built "$program" "$stages"
need_tools Xvfb xclip dbus-run-session

in_own_bus_quiet "$@"

# shellcheck source=../scripts/headless-session.sh
source "$root/scripts/headless-session.sh"
helper=(/usr/bin/python3 "$root/tests/desktop/x11_helper.py")
fresh_home burst
mkdir -p "$lib/.mirelanta"
printf '{"first_run_done": true, "auto_ocr": false}' >"$lib/.mirelanta/settings.json"

pictures=()
for i in $(seq "$count"); do
  "${helper[@]}" ui "$t/pic-$i.png" 1920 1080 "$i"
  pictures+=("$t/pic-$i.png")
done

probe_file '{}' - <<'JS'
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  await b.on_backend_event('shot-added', (e) => log(`shot ${Date.now()} ${e.payload.path}`));
  await b.on_backend_event('capture-error', (e) => log(`error ${e.payload}`));
  await log('ready');
})();
JS
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 600); do grep -q '^ready' "$t/probe.txt" && break; sleep 0.05; done
grep -q '^ready' "$t/probe.txt" || fail "the page did not start"
sleep 1

"${helper[@]}" burst "$t/changes.txt" "$interval" "${pictures[@]}" &
burst_pid=$!
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)) && [ "$(grep -c '^shot ' "$t/probe.txt")" -lt "$count" ]; do sleep 0.2; done
sleep 2  # late or extra shots
kill "$burst_pid" 2>/dev/null || true

kept=$(grep -c '^shot ' "$t/probe.txt" || true)
in_order=yes
n=0
while read -r _ _ path; do
  n=$((n + 1))
  "${helper[@]}" same "$path" "$t/pic-$n.png" 2>/dev/null || in_order=no
done < <(grep '^shot ' "$t/probe.txt")
echo "clipboard-burst: $count pictures ${interval} ms apart: $kept kept, in order: $in_order (a popular clipboard manager: $count of $count)"
if [ "$in_order" = yes ] && [ "$kept" -eq "$count" ]; then
  paste <(awk '{print $1}' "$t/changes.txt") <(awk '/^shot / {print $2}' "$t/probe.txt") |
    awk '{d = $2 - $1; print d}' | sort -n >"$t/latency.txt"
  awk '{a[NR] = $1} END {printf "clipboard-burst: change to shot-added: min %.0f ms, median %.0f ms, max %.0f ms (target for one picture: 150 ms)\n", a[1], a[int((NR + 1) / 2)], a[NR]}' "$t/latency.txt"
fi
grep '^error' "$t/probe.txt" || true

# One picture at a time, without a burst: change to shot-added.
: >"$t/single.txt"
for i in 1 2 3 4 5; do
  "${helper[@]}" ui "$t/single-$i.png" 1920 1080 $((1000 + i))
  before=$(grep -c '^shot ' "$t/probe.txt")
  "${helper[@]}" burst "$t/one.txt" 1000 "$t/single-$i.png" &
  one_pid=$!
  for _ in $(seq 200); do [ "$(grep -c '^shot ' "$t/probe.txt")" -gt "$before" ] && break; sleep 0.05; done
  kill "$one_pid" 2>/dev/null || true
  [ "$(grep -c '^shot ' "$t/probe.txt")" -gt "$before" ] || { echo "clipboard-burst: picture $i alone was not kept"; continue; }
  changed=$(awk '{print $1; exit}' "$t/one.txt")
  added=$(grep '^shot ' "$t/probe.txt" | tail -n1 | awk '{print $2}')
  awk -v a="$added" -v c="$changed" 'BEGIN {printf "%.0f\n", a - c}' >>"$t/single.txt"
done
sort -n "$t/single.txt" | awk '{a[NR] = $1} END {printf "clipboard-burst: one picture alone, change to shot-added: median %s ms (min %s, max %s)\n", a[int((NR + 1) / 2)], a[1], a[NR]}'

# Where one picture's time goes, and a plain X client reading the same pictures.
"$stages" "${pictures[@]:0:10}"
start=$(date +%s%N)
for p in "${pictures[@]:0:10}"; do
  xclip -selection clipboard -t image/png -i "$p"
  xclip -o -selection clipboard -t image/png >/dev/null
done
echo "clipboard-burst: baseline xclip, copy and read back one picture: $(( ($(date +%s%N) - start) / 10000000 )) ms"
