# Sourced first by the scripts that run the real program, with `session_name`
# set (it names the script in their messages). Gives:
#   need_built FILE...       stops unless each FILE is built
#   need_tools TOOL...       stops unless each TOOL is installed
#   in_own_bus ARGS...       runs the script again inside a D-Bus session of its
#                            own (once), so that no desktop service is shared
#   in_own_bus_quiet ARGS... the same, with the bus daemon's chatter filtered out
need_built() {
  local f
  for f; do [ -x "$f" ] || { echo "$session_name: $f not built"; exit 1; }; done
}
need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$session_name: $tool missing (scripts/deps.sh installs it)"; exit 1; }
  done
}
in_own_bus() {
  [ -n "${MIRELANTA_IN_TEST_BUS:-}" ] && return
  MIRELANTA_IN_TEST_BUS=1 exec dbus-run-session -- bash "$0" "$@"
}
in_own_bus_quiet() {
  [ -n "${MIRELANTA_IN_TEST_BUS:-}" ] && return
  MIRELANTA_IN_TEST_BUS=1 dbus-run-session -- bash "$0" "$@" 2>&1 |
    grep --line-buffered -v '^dbus-daemon\|^SpiRegistry'
  exit "${PIPESTATUS[0]}"
}
