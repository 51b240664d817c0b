#!/usr/bin/env bash
# New machine to passing tests: install, build, run every suite. Every step runs
# whatever happened before it, each with its own output; a table at the end says
# how each step ended and how long it took, the last line counts them, and the
# status is 1 when any step failed.
#
# Steps: deps, build, ctest, then every scripts/test-*.sh in name order. A step
# that needs the build (ctest, and every script without the line
# "# test.sh: runs without the main build") counts as failed, unrun, when the
# build failed.
#
# MIRELANTA_TEST_STEP_LIMIT   seconds a test step may take (default 1800); the
#                             end-to-end scripts fail with their probe's output
#                             when it runs out, any other step is stopped a
#                             minute later, each unit test after a sixth of it.
#                             The build steps have no limit.
# MIRELANTA_TEST_FAIL_STEP    names of steps (comma-separated) to count as failed
#                             without running them; only for checking this report.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export MIRELANTA_TEST_STEP_LIMIT=${MIRELANTA_TEST_STEP_LIMIT:-1800}
fail_on_purpose=",${MIRELANTA_TEST_FAIL_STEP:-},"

names=() results=() times=()
build_failed=""
step_pid=""
trap '[ -n "$step_pid" ] && kill -TERM "$step_pid" 2>/dev/null; exit 130' INT TERM

# name, "limit" or "", whether it needs the build (yes/no), command...
step() {
  local name=$1 limit=$2 needs=$3 result status started=$SECONDS
  shift 3
  echo
  echo "==== $name"
  if [[ $fail_on_purpose == *",$name,"* ]]; then
    echo "$name: failed on purpose (MIRELANTA_TEST_FAIL_STEP)"
    result="failed (on purpose)"
  elif [ "$needs" = yes ] && [ -n "$build_failed" ]; then
    echo "$name: not run, the build failed"
    result="failed (not run: the build failed)"
  else
    status=0
    if [ -n "$limit" ]; then
      # In a process group of its own, so that a step that outlives its limit
      # is stopped with everything it started; Ctrl+C stops it too.
      timeout -k 10 $((MIRELANTA_TEST_STEP_LIMIT + 60)) "$@" &
      step_pid=$!
      wait "$step_pid" || status=$?
      step_pid=""
    else
      "$@" || status=$?
    fi
    if [ "$status" -eq 0 ]; then
      result=passed
    elif [ -n "$limit" ] && ((SECONDS - started >= MIRELANTA_TEST_STEP_LIMIT + 60)); then
      result="failed (stopped after $((SECONDS - started)) s)"
    else
      result="failed (status $status)"
    fi
  fi
  names+=("$name")
  results+=("$result")
  times+=($((SECONDS - started)))
  [ "$name" = build ] && [ "$result" != passed ] && build_failed=yes
  return 0
}

step deps "" no bash "$root/scripts/deps.sh"
step build "" no bash "$root/scripts/build.sh"
# Each test has a sixth of the step's time (the slowest takes seconds), so that
# one that hangs leaves the others their time and is named.
step ctest limit yes ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" \
  --timeout $((MIRELANTA_TEST_STEP_LIMIT / 6))
for script in "$root"/scripts/test-*.sh; do
  [ -e "$script" ] || continue
  needs=yes
  grep -qx '# test.sh: runs without the main build' "$script" && needs=no
  step "$(basename "$script" .sh)" limit "$needs" bash "$script"
done

passed=0
failed=0
echo
echo "==== summary"
printf '%-28s %-44s %8s\n' step result time
for i in "${!names[@]}"; do
  printf '%-28s %-44s %5d:%02d\n' "${names[$i]}" "${results[$i]}" $((times[i] / 60)) $((times[i] % 60))
  if [ "${results[$i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
printf '%-28s %-44s %5d:%02d\n' total "" $((SECONDS / 60)) $((SECONDS % 60))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
