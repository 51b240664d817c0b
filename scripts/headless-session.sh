# Sourced by the scripts that run the real program under Xvfb (the end-to-end
# test, the desktop benchmark). Set `session_name` before sourcing. Gives:
#   $t               a temporary folder, removed on exit with Xvfb and the program ($app_pid)
#   fail MESSAGE     prints the probe and the program's output, exits 1
#   fresh_home DIR   HOME, XDG folders, data home and runtime folder under $t/DIR; sets $lib
#   wait_line PATTERN SECONDS   waits for a probe line (fails on the probe's timeout or error)
#   expect_line LINE            fails unless the probe wrote exactly this line
# and exports DISPLAY, the test-only WebKitGTK switches and the probe's paths.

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
