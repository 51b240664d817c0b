#!/usr/bin/env bash
# Speed of the folder import (not run by CI; figures only, never a pass/fail):
# COUNT screenshot-like pictures of mixed formats (bench/import_run.cpp: PNG,
# JPEG, WebP, BMP at 1366 × 768 to 2560 × 1440) are imported into a fresh
# library, and the same files are decoded and thumbnailed by `vipsthumbnail`
# (640 × 640, JPEG quality 75, like our thumbnails) in one run of it. Both are
# timed in the same session, alternately, ROUNDS times; the ratio of the rates
# is the figure (the machine may be shared and noisy). WORKERS=1 adds a run of
# the import on one preparing thread, to show what the cores give.
# Usage: BUILD_DIR=build bash bench/import_bench.sh   (COUNT=5000, ROUNDS=2, KEEP=folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runner="$build/bench/import_run"
count=${COUNT:-5000}
rounds=${ROUNDS:-2}
[ -x "$runner" ] || { echo "import-bench: $runner not built"; exit 1; }

# The baseline lives outside the project's own dependencies: installed here only.
if ! command -v vipsthumbnail >/dev/null; then
  echo "import-bench: installing libvips-tools for vipsthumbnail"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q libvips-tools >/dev/null
fi

t=$(mktemp -d /tmp/mirelanta-import-bench-XXXXXX)
trap 'rm -rf "$t"' EXIT
files=${KEEP:-$t/files}
if [ ! -d "$files" ] || [ "$(find "$files" -maxdepth 1 -type f | wc -l)" -ne "$count" ]; then
  rm -rf "$files"
  echo "import-bench: making $count pictures in $files"
  "$runner" make "$files" "$count"
fi
echo "import-bench: $(du -sh "$files" | cut -f1) in $(for e in png jpg webp bmp; do printf '%s %s  ' "$(find "$files" -name "*.$e" | wc -l)" "$e"; done)"

rate() {  # files seconds
  awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'
}

vips_run() {
  rm -rf "$t/vips" && mkdir -p "$t/vips"
  local start end
  start=$(date +%s.%N)
  # One run over every file, as a user would thumbnail a folder.
  find "$files" -maxdepth 1 -type f -print0 | sort -z |
    xargs -0 -x -s 2000000 vipsthumbnail -s 640x640 -o "$t/vips/%s.jpg[Q=75]"
  end=$(date +%s.%N)
  local made
  made=$(find "$t/vips" -type f | wc -l)
  [ "$made" -eq "$count" ] || echo "import-bench: vipsthumbnail made $made of $count thumbnails"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

ours_run() {  # workers (0: all cores)
  rm -rf "$t/library"
  "$runner" import "$files" "$t/library" "$1"
}

for round in $(seq "$rounds"); do
  vs=$(vips_run)
  line=$(ours_run 0)
  os=$(awk '{print $6}' <<<"$line")
  found=$(awk '{print $2}' <<<"$line")
  added=$(awk '{print $4}' <<<"$line")
  vr=$(rate "$count" "$vs")
  orate=$(rate "$found" "$os")
  ratio=$(awk -v a="$orate" -v b="$vr" 'BEGIN { printf "%.2f", a / b }')
  echo "import-bench: round $round: import $found files ($added added) in ${os} s = $orate files/s;" \
       "vipsthumbnail ${vs} s = $vr files/s; ratio $ratio (target ≥ 0.5)"
done
if [ "${WORKERS:-}" = "1" ]; then
  line=$(ours_run 1)
  echo "import-bench: one preparing thread: $line"
fi
echo "import-bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
