#!/usr/bin/env bash
# The page's work for each keystroke in the search box, in Node (CPU time),
# against the page code of BASE (default a425a45, before a keystroke narrowed the
# kept list) in the same run; the lists of both must be the same. The real window's keystroke to the next frame is
# measured by bench/page_bench.sh.
# Usage: bash bench/search_keys.sh   (SHOTS=100000 REPEAT=3 BASE=a425a45 TYPED='послуги № 4321')
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${BASE:-a425a45}
before=$(mktemp -d)
trap 'rm -rf "$before"' EXIT
mkdir -p "$before/src/lib"
for f in $(git -C "$root" ls-tree --name-only "$base" app/ui/src/lib/); do
  git -C "$root" show "$base:$f" >"$before/src/lib/$(basename "$f")"
done
ln -s "$root/app/ui/src/i18n" "$before/src/i18n"
echo "search-keys: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), base $base ($(git -C "$root" rev-parse --short "$base"))"
cd "$root/app/ui"
BEFORE="$before/src" node node_modules/vitest/vitest.mjs run --config ../../bench/page_search/vitest.config.mjs \
  2>&1 | sed 's/\x1b\[[0-9;]*m//g' | grep -E '^(search-keys|before|after |same lists)' 
echo "search-keys: load $(cut -d' ' -f1-3 /proc/loadavg)"
