# Sourced by the scripts that run the real program under Xvfb (the end-to-end
# test, the desktop benchmark). Set `session_name` before sourcing. Gives:
#   $t               a temporary folder, removed on exit with Xvfb and the program ($app_pid)
#   fail MESSAGE     prints the probe and the program's output, exits 1
#   fresh_home DIR   HOME, XDG folders, data home and runtime folder under $t/DIR; sets $lib
#   wait_line PATTERN SECONDS   waits for a probe line (fails on the probe's timeout or error)
#   expect_line LINE            fails unless the probe wrote exactly this line
#   probe_file PROBE FILE        the page's probe: PROBE (JSON), the shared prelude and FILE ("-": stdin)
#   window_box main|quick        "x y w h" of the program's window of that kind
#   answer_shots FOLDER DONE SECONDS   takes the screenshots the probe asks for
#   end_program SECONDS          waits for the program to end (stops it after SECONDS); its status in $code
#   solid_png PATH R G B [W H]   a PNG of one colour (24 × 16 unless told)
#   browser_shot HELPER PICTURE TITLE   sends the PNG through the messaging helper as a browser
#                                would; prints the helper's answer (JSON)
# and exports DISPLAY, the test-only WebKitGTK switches and the probe's paths.

session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
t=$(mktemp -d "/tmp/mirelanta-${session_name}-XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$t"
}
trap cleanup EXIT

fail() {
  echo "${session_name}: FAILED: $*"
  echo "--- probe"; cat "$t/probe.txt" 2>/dev/null || true
  echo "--- program output"; tail -n 40 "$t/app.log" 2>/dev/null || true
  exit 1
}

wait_line() {  # pattern, seconds
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    grep -q -- "$1" "$t/probe.txt" 2>/dev/null && return 0
    grep -q -- "^timeout\|^probe-error" "$t/probe.txt" 2>/dev/null && fail "probe gave up waiting for: $1"
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      # It may have written the line and ended since the first look.
      grep -q -- "$1" "$t/probe.txt" 2>/dev/null && return 0
      fail "program ended while waiting for: $1"
    fi
    sleep 0.05
  done
  fail "no '$1' within $2 s"
}

expect_line() {  # exact line
  grep -qxF -- "$1" "$t/probe.txt" || fail "expected line: $1"
}

# The page runs $t/probe.js: `const PROBE = ...;`, then the prelude and the
# probe's steps in a block of their own, so that their names stay out of the
# page's global scope. Starts a new $t/probe.txt.
probe_file() {  # PROBE as JSON, probe file
  { printf 'const PROBE = %s;\n{\n' "$1"
    cat "$session_root/tests/desktop/prelude.js" "$2"
    printf '}\n'; } >"$t/probe.js"
  : >"$t/probe.txt"
}

window_box() {  # main (the wide one) or quick (760 wide)
  local id
  if [ "$1" = quick ]; then
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 760x384\+/ {print $1; exit}')
  else
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 1[0-9][0-9][0-9]x[0-9]+\+/ {print $1; exit}')
  fi
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}'
}

# A probe line "... shoot NAME" asks for a screenshot: of the quick panel for
# names "quick-*", else of the main window, kept as FOLDER/NAME.png. The answer
# is the file shoot-NAME.png in the library's thumbnail folder, which the
# probe waits for. Ends on a line matching DONE, a probe error, the program's
# end or after SECONDS; $answered counts the screenshots.
answer_shots() {  # folder, done pattern, seconds
  answered=0
  local deadline=$((SECONDS + $3)) name which asks
  while ((SECONDS < deadline)); do
    mapfile -t asks < <(grep -o ' shoot [a-z0-9-]*$' "$t/probe.txt" | awk '{print $2}')
    while ((answered < ${#asks[@]})); do
      name=${asks[$answered]}
      case "$name" in quick-*) which=quick ;; *) which=main ;; esac
      # shellcheck disable=SC2046
      /usr/bin/python3 "$session_root/scripts/x-screenshot.py" "$1/$name.png" $(window_box "$which" || true)
      cp "$session_root/app/ui/public/favicon.png" "$lib/.mirelanta/thumbs/shoot-$name.png"
      answered=$((answered + 1))
    done
    grep -q "$2" "$t/probe.txt" && break
    grep -q ' fail probe error' "$t/probe.txt" && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
}

end_program() {  # seconds
  code=0
  timeout "$1" tail --pid="$app_pid" -f /dev/null || kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" || code=$?
  app_pid=""
}

solid_png() {  # path r g b [w h]
  /usr/bin/python3 - "$1" "$2" "$3" "$4" "${5:-24}" "${6:-16}" <<'PY'
import struct, sys, zlib
path, r, g, b, w, h = sys.argv[1], *map(int, sys.argv[2:7])
raw = b"".join(b"\0" + bytes([r, g, b, 255]) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
}

browser_shot() {  # helper picture title
  /usr/bin/python3 - "$@" <<'PY'
import base64, json, struct, subprocess, sys
helper, picture, title = sys.argv[1:4]
data = base64.b64encode(open(picture, "rb").read()).decode()
msg = json.dumps({"type": "shot", "data": "data:image/png;base64," + data,
                  "title": title, "browser": "Chromium", "url": "https://example.org/"}).encode()
p = subprocess.run([helper], input=struct.pack("<I", len(msg)) + msg, capture_output=True, timeout=60)
n = struct.unpack("<I", p.stdout[:4])[0]
print(p.stdout[4:4 + n].decode())
PY
}

fresh_home() {
  export HOME="$t/$1/home" XDG_CONFIG_HOME="$t/$1/config" XDG_DATA_HOME="$t/$1/share"
  export XDG_CACHE_HOME="$t/$1/cache" MIRELANTA_HOME="$t/$1/data" XDG_RUNTIME_DIR="$t/$1/run"
  mkdir -p "$HOME/Pictures" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  echo 'XDG_PICTURES_DIR="$HOME/Pictures"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
  lib="$HOME/Pictures/Міреланта"
}

# A display of our own.
exec 5>"$t/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >"$t/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$t/display" ] && break; sleep 0.05; done
[ -s "$t/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$t/display")"

# Libraries made for a test place shots hours and days before now; a local time
# near noon keeps "today" and "yesterday" from straddling midnight.
TZ=$(/usr/bin/python3 -c 'import time; o = (12 - time.gmtime().tm_hour) % 24; o = o - 24 if o > 12 else o; print("Etc/GMT%+d" % -o)')
export TZ

# Test-only switches of WebKitGTK for a headless X server.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
export MIRELANTA_TEST_PROBE="$t/probe.txt" MIRELANTA_TEST_SCRIPT="$t/probe.js"
