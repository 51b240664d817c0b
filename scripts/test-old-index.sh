#!/usr/bin/env bash
# End-to-end test of a library whose text index an older version wrote (index
# rows at rowids of their own): the program opens it without rebuilding the
# index first. The rebuild is held (a test-only hand-shake) until the page has
# answered and searched; then it runs beside the window, and search answers
# the same. The page runs tests/desktop/old_index_probe.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-old-index
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
need_built "$program" "$maker"
need_tools Xvfb dbus-run-session

in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
fresh_home app
"$maker" "$lib" >/dev/null
printf '{"first_run_done": true}' >"$lib/.mirelanta/settings.json"
db="$lib/.mirelanta/library.db"

sql() {  # prints the first value of a query on the library's database
  /usr/bin/python3 - "$db" "$1" <<'PY'
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])
PY
}
# The old writer's index: the same texts at rowids of their own, newest first,
# and no mark of an aligned index.
/usr/bin/python3 - "$db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
rows = c.execute("SELECT rowid, id, text FROM texts WHERE text<>'' ORDER BY rowid DESC").fetchall()
c.execute("DELETE FROM texts_fts")
for n, (_, id, text) in enumerate(rows):
    c.execute("INSERT INTO texts_fts (rowid, id, text) VALUES (?, ?, ?)", (1000 + n, id, text))
c.execute("PRAGMA application_id=0")
c.commit()
PY
misaligned="SELECT count(*) FROM texts_fts f LEFT JOIN texts t ON t.rowid=f.rowid WHERE t.id IS NOT f.id"
[ "$(sql "$misaligned")" -gt 0 ] || fail "the library was not made the old way"

queries='["звіту","реліз","тести","четвер","відсутнє"]'
expected="звіту=1 реліз=1 тести=1 четвер=1 відсутнє=0"
probe_file "{\"queries\":$queries}" "$root/tests/desktop/old_index_probe.js"
set_flag hold-realign
"$program" >"$t/app.log" 2>&1 &
app_pid=$!
wait_line '^held$'
expect_line "during $expected"
[ "$(sql 'PRAGMA application_id')" = 0 ] || fail "the index was rebuilt before the window answered"
set_flag realign
log_file="$MIRELANTA_HOME/ocr.log"
wait_until "the rebuild's end in the log" grep -q "Текстовий індекс перебудовано" "$log_file"
set_flag rebuilt
wait_line '^done$'
end_program
[ "$code" -eq 0 ] || fail "the program ended with $code"
expect_line "after true $expected"
[ "$(sql "$misaligned")" = 0 ] || fail "index rows are not at their texts' rowids after the rebuild"
[ "$(sql 'PRAGMA application_id')" = $((0x4D524C32)) ] || fail "the database is not marked as rebuilt and swept"
echo "test-old-index: passed ($(grep -o 'Текстовий індекс перебудовано.*' "$log_file"))"
