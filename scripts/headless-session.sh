# Sourced by the scripts that run the real program under Xvfb (the end-to-end
# test, the desktop benchmark). Set `session_name` before sourcing. Gives:
#   $t               a temporary folder, removed on exit with Xvfb and the program ($app_pid)
#   fail MESSAGE     prints the probe and the program's output, exits 1
#   fresh_home DIR   HOME, XDG folders, data home and runtime folder under $t/DIR; sets $lib
#   left             seconds left of the step's time (at least 1)
#   wait_line PATTERN           waits for a probe line (fails on the probe's timeout or error)
#   wait_until WHAT COMMAND...  waits until COMMAND succeeds
#   expect_line LINE            fails unless the probe wrote exactly this line
#   set_flag NAME               the script's half of a hand-shake: the page's flag NAME ends
#   probe_file PROBE FILE        the page's probe: PROBE (JSON), the shared prelude and FILE ("-": stdin)
#   window_box main|quick        "x y w h" of the program's window of that kind
#   answer_shots FOLDER DONE     takes the screenshots the probe asks for
#   end_program                  waits for the program to end; its status in $code
#   solid_png PATH R G B [W H]   a PNG of one colour (24 × 16 unless told)
#   browser_shot HELPER PICTURE TITLE   sends the PNG through the messaging helper as a browser
#                                would; prints the helper's answer (JSON)
# and exports DISPLAY, the test-only WebKitGTK switches and the probe's paths.
#
# No wait has a time of its own, so that a slow machine only takes longer. The
# page's probe measures the program's start (from probe_file to the page's
# bridge) and writes it as "started MS"; a wait gives up after PATIENCE times
# that: wait_until after as long since it began, wait_line and answer_shots
# after as long without a new probe line. Before that line, and always, the
# step as a whole has MIRELANTA_TEST_STEP_LIMIT seconds (test.sh sets it; 1800
# when run alone); the probe's own waits end 30 s before, to name their check.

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

step_deadline=$((EPOCHSECONDS + ${MIRELANTA_TEST_STEP_LIMIT:-1800}))
export MIRELANTA_TEST_PATIENCE=20
# For the scripts' Python halves: the deadline in seconds since the epoch.
export MIRELANTA_TEST_DEADLINE=$step_deadline
left() {
  local n=$((step_deadline - EPOCHSECONDS))
  echo $((n > 0 ? n : 1))
}

# The waits look often, on a machine that may have two cores: they read the
# probe with builtins, and run grep only when it has changed.
probe_state=""   # line count and last line at the last look
patience_s=""    # seconds a wait may last, once the probe's "started" line is there
look_at_probe() {  # true when the probe changed since the last look
  local lines line now
  mapfile -t lines 2>/dev/null <"$t/probe.txt" || lines=()
  now=${#lines[@]}
  ((now == 0)) || now+=":${lines[now - 1]}"
  [ "$now" != "$probe_state" ] || return 1
  probe_state=$now
  if [ -z "$patience_s" ]; then
    for line in "${lines[@]}"; do
      [[ $line =~ ^started\ ([0-9]+)$ ]] || continue
      patience_s=$(((MIRELANTA_TEST_PATIENCE * BASH_REMATCH[1] + 999) / 1000))
      break
    done
  fi
  return 0
}
patience() {  # seconds a wait may last
  look_at_probe || true
  if [ -n "$patience_s" ]; then echo "$patience_s"; else left; fi
}
out_of_time() {  # since when, what: fails when the wait has lasted too long
  ((EPOCHSECONDS < step_deadline)) || fail "$2 within the step's ${MIRELANTA_TEST_STEP_LIMIT:-1800} s"
  [ -n "$patience_s" ] || return 0
  ((EPOCHSECONDS - $1 < patience_s)) ||
    fail "$2 within $patience_s s, $MIRELANTA_TEST_PATIENCE times the program's start"
}

wait_line() {  # pattern: gives up when the probe writes nothing new for too long
  local since=$EPOCHSECONDS
  probe_state=""
  while :; do
    if look_at_probe; then
      since=$EPOCHSECONDS
      grep -q -- "$1" "$t/probe.txt" 2>/dev/null && return 0
      grep -q -- "^timeout\|^probe-error" "$t/probe.txt" 2>/dev/null && fail "probe gave up waiting for: $1"
    fi
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      # It may have written the line and ended since the last look.
      grep -q -- "$1" "$t/probe.txt" 2>/dev/null && return 0
      fail "program ended while waiting for: $1"
    fi
    out_of_time "$since" "no '$1'"
    sleep 0.05
  done
}

wait_until() {  # what, command...: fails if the program ends first
  local what=$1 since=$EPOCHSECONDS
  shift
  until "$@"; do
    [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null && fail "program ended while waiting for: $what"
    look_at_probe || true
    out_of_time "$since" "no $what (line ${BASH_LINENO[0]})"
    sleep 0.05
  done
}

expect_line() {  # exact line
  grep -qxF -- "$1" "$t/probe.txt" || fail "expected line: $1"
}

# The page runs $t/probe.js: `const PROBE = ...;`, the probe's times (when the
# program starts, its deadline, its patience), then the prelude and the probe's
# steps in a block of their own, so that their names stay out of the page's
# global scope. Starts a new $t/probe.txt.
probe_file() {  # PROBE as JSON, probe file
  local until=$((step_deadline - 30 > EPOCHSECONDS ? step_deadline - 30 : EPOCHSECONDS + 1))
  { printf 'const PROBE = %s;\nconst LAUNCHED = %s;\nconst DEADLINE = %s;\nconst PATIENCE = %s;\n{\n' \
      "$1" "$(date +%s%3N)" "${until}000" "$MIRELANTA_TEST_PATIENCE"
    cat "$session_root/tests/desktop/prelude.js" "$2"
    printf '}\n'; } >"$t/probe.js"
  : >"$t/probe.txt"
  probe_state="" patience_s=""
  rm -rf "$t/probe.txt.flags"
}

set_flag() {  # name
  mkdir -p "$t/probe.txt.flags"
  : >"$t/probe.txt.flags/$1"
}

window_box() {  # main (the wide one, 960 wide at least) or quick (760 wide)
  local id
  if [ "$1" = quick ]; then
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / 760x384\+/ {print $1; exit}')
  else
    id=$(xwininfo -root -tree | awk '/\("mirelanta" "Mirelanta"\)/ && / (9[6-9][0-9]|[1-9][0-9][0-9][0-9])x[0-9]+\+/ {print $1; exit}')
  fi
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk -F': *' '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}'
}

# A probe line "... shoot NAME" asks for a screenshot: of the quick panel for
# names "quick-*", else of the main window, kept as FOLDER/NAME.png. The answer
# is the file shoot-NAME.png in the library's thumbnail folder, which the
# probe waits for. Ends on a line matching DONE, a probe error, the program's
# end or the step's deadline; $answered counts the screenshots.
answer_shots() {  # folder, done pattern
  answered=0
  local name which asks since=$EPOCHSECONDS
  probe_state=""
  while :; do
    if look_at_probe; then
      since=$EPOCHSECONDS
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
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    ((EPOCHSECONDS < step_deadline)) || break
    [ -z "$patience_s" ] || ((EPOCHSECONDS - since < patience_s)) || break
    sleep 0.1
  done
}

end_program() {  # waits for the program's end (stops it after the patience)
  code=0
  timeout "$(patience)" tail --pid="$app_pid" -f /dev/null || kill "$app_pid" 2>/dev/null || true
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
import base64, json, os, struct, subprocess, sys, time
helper, picture, title = sys.argv[1:4]
data = base64.b64encode(open(picture, "rb").read()).decode()
msg = json.dumps({"type": "shot", "data": "data:image/png;base64," + data,
                  "title": title, "browser": "Chromium", "url": "https://example.org/"}).encode()
p = subprocess.run([helper], input=struct.pack("<I", len(msg)) + msg, capture_output=True,
                   timeout=max(1, int(os.environ["MIRELANTA_TEST_DEADLINE"]) - time.time()))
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
until [ -s "$t/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$t/xvfb.log")"
  ((EPOCHSECONDS < step_deadline)) || fail "Xvfb did not start"
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$t/display")"

# Libraries made for a test place shots hours and days before now; a local time
# near noon keeps "today" and "yesterday" from straddling midnight.
TZ=$(/usr/bin/python3 -c 'import time; o = (12 - time.gmtime().tm_hour) % 24; o = o - 24 if o > 12 else o; print("Etc/GMT%+d" % -o)')
export TZ

# Test-only switches of WebKitGTK for a headless X server.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
export MIRELANTA_TEST_PROBE="$t/probe.txt" MIRELANTA_TEST_SCRIPT="$t/probe.js"
