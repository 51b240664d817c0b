#!/usr/bin/env bash
# End-to-end test of handing files to a desktop that cannot take them: no file
# manager service on the session bus, no program for folders or for
# "mailto:", and a text editor that needs a terminal where there is none (or,
# where a terminal is installed, no program for text files at all). In
# Italian, German and English, at 960 × 600 and 1440 × 900, the problem
# report's "Send by email" and "Show file" and the viewer's text file must show
# the page's own words, never the system's English, with the file's whole
# path; the report view shows where the archive is; each failure is in the
# log with the system's reason. The page runs tests/desktop/open_failures_probe.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-open-failures
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
build=${BUILD_DIR:-$root/build}
program="$build/app/mirelanta"
maker="$build/tests/make_page_library"
need_built "$program" "$maker"
need_tools Xvfb xwininfo dbus-run-session tesseract

# The system's shared data without its programs and bus services, so that no
# file manager, mail program or text editor installed here answers; set before
# the session bus starts, which reads its services from the same folders.
if [ -z "${MIRELANTA_IN_TEST_BUS:-}" ]; then
  MIRELANTA_TEST_SHARE=$(mktemp -d /tmp/mirelanta-open-share-XXXXXX)
  for d in /usr/share/*; do
    case ${d##*/} in applications | dbus-1) ;; *) ln -s "$d" "$MIRELANTA_TEST_SHARE/" ;; esac
  done
  export MIRELANTA_TEST_SHARE XDG_DATA_DIRS=$MIRELANTA_TEST_SHARE
fi
in_own_bus "$@"

# shellcheck source=headless-session.sh
source "$root/scripts/headless-session.sh"
trap 'rm -rf "$MIRELANTA_TEST_SHARE"; cleanup' EXIT
shots=${MIRELANTA_TEST_ARTIFACTS:-$t/shots}
mkdir -p "$shots"

fresh_home open
"$maker" "$lib" --views >/dev/null
printf '{"first_run_done": true, "export_txt": true, "export_dir": "%s"}' "$HOME/Texts" >"$lib/.mirelanta/settings.json"

# Text files open with an editor that runs in a terminal, and no terminal is
# installed; where one is, text files have no program at all.
text_case=failed
for term in x-terminal-emulator xdg-terminal-exec gnome-terminal mate-terminal xfce4-terminal tilix konsole \
  nxterm color-xterm rxvt dtterm xterm kgx; do
  command -v "$term" >/dev/null && text_case=no_program
done
if [ "$text_case" = failed ]; then
  mkdir -p "$XDG_DATA_HOME/applications"
  printf '[Desktop Entry]\nType=Application\nName=Plain editor\nExec=cat %%f\nTerminal=true\nMimeType=text/plain;\n' \
    >"$XDG_DATA_HOME/applications/plain-editor.desktop"
  printf '[Default Applications]\ntext/plain=plain-editor.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
fi
echo "test-open-failures: the text file's case is '$text_case'"

# The texts the page must show, from its dictionaries.
probe=$(/usr/bin/python3 - "$root/app/ui/src/i18n" "$lib" "$text_case" <<'PY'
import json, sys
folder, lib, text_case = sys.argv[1:4]
texts = {}
for lang in ("it", "de", "en"):
    d = json.load(open(f"{folder}/{lang}.json", encoding="utf-8"))
    why = {"failed": "open.failed", "no_program": "open.noProgram"}[text_case]
    texts[lang] = {
        "make": d["rep.make"], "mail": d["rep.mail"], "reveal": d["rep.reveal"], "new": d["rep.new"],
        "open_txt": d["v.openTxt"],
        "mail_failed": d["err.mail"].replace("{detail}", d["open.noMail"]),
        "reveal_failed": d["err.reveal"].replace("{detail}", d["open.noFileManager"]),
        "txt_failed": d["err.file"].replace("{detail}", d[why]),
    }
print(json.dumps({"lib": lib, "thumbs": f"{lib}/.mirelanta/thumbs", "texts": texts}, ensure_ascii=False))
PY
)
probe_file "$probe" "$root/tests/desktop/open_failures_probe.js"
LANG=it_IT.UTF-8 "$program" >"$t/app.log" 2>&1 &
app_pid=$!
answer_shots "$shots" '^main done$'
end_program
grep -q '^main done$' "$t/probe.txt" || fail "the probe did not finish"
if grep -q ' fail ' "$t/probe.txt"; then
  grep ' fail ' "$t/probe.txt"
  fail "the page did not behave"
fi
[ "$code" -eq 0 ] || fail "the program ended with $code"

# Each failure is in the log with the system's own reason and the whole path.
log="$MIRELANTA_HOME/ocr.log"
archive=$(sed -n 's/^main archive //p' "$t/probe.txt" | tail -n1)
text_file=$(sed -n 's/^main text-file //p' "$t/probe.txt" | tail -n1)
grep -qF "Не вдалося відкрити лист (файл звіту) «$archive»: не задано програми: " "$log" ||
  fail "no log line for the mail draft of $archive: $(tail -n 5 "$log")"
grep -F "Не вдалося показати файл у теці «$archive»: не задано програми: " "$log" | grep -q 'org.freedesktop.FileManager1' ||
  fail "no log line with the file manager's reason for $archive: $(tail -n 5 "$log")"
if [ "$text_case" = failed ]; then
  grep -F "Не вдалося відкрити файл «$text_file»: програма не запустилася: plain-editor.desktop: " "$log" | grep -q 'terminal' ||
    fail "no log line with the editor's reason for $text_file: $(tail -n 5 "$log")"
else
  grep -qF "Не вдалося відкрити файл «$text_file»: не задано програми: " "$log" || fail "no log line for $text_file"
fi
echo "test-open-failures: $(grep -c ' ok ' "$t/probe.txt") checks passed, $(grep -c ' shoot ' "$t/probe.txt") screenshots${MIRELANTA_TEST_ARTIFACTS:+ in $shots}"
