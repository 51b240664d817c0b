#!/usr/bin/env bash
# The page's own tests (Vitest): its pure modules, the six dictionaries, and
# the contract between the commands it sends and the dispatcher's table as the
# built program prints it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
tool="$build/app/mirelanta_command_table"
[ -x "$tool" ] || { echo "test-page: $tool not built"; exit 1; }
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$tool" >"$table"
cd "$root/app/ui"
MIRELANTA_COMMAND_TABLE="$table" node node_modules/vitest/vitest.mjs run
