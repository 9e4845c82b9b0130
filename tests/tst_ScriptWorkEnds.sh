#!/usr/bin/env bash
# Checks that a run of scripts/test that fails or is interrupted ends every process it began
# (scripts/process-groups.sh): a stand-in for the script runs its tests, and a build beside them,
# as scripts/test does (the build nested two shells down, `cmake --build` over ninja, which runs
# its command in a process group of its own), each in a group of its own. When the tests fail
# early, when the script is sent TERM, or Ctrl+C reaches it, it exits with the tests' status or as
# the signal says, and once it has exited no process it began runs. A process that outlives its
# TERM is killed. A run whose tests pass waits for the work beside them, and its failure fails it.
# Every process of a run carries a mark in its environment, which is how the leftovers are found.
# Usage: tst_ScriptWorkEnds.sh <source folder>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <source folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/script-work-ends.XXXXXX")
driver_pid=
cleanup() {
  if [ -n "$driver_pid" ]; then kill -KILL -- "-$driver_pid" 2>/dev/null || true; fi
  kill_marked KILL
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

# The processes (not yet ended) whose environment carries this run's mark, one "pid command" a line.
mark="QUORIN_SCRIPT_WORK_MARK=$(basename "$work")"
marked() {
  local environ pid state
  for environ in $(grep -slzxF "$mark" /proc/[0-9]*/environ); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    state=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || continue
    [ -n "$state" ] && [ "$state" != Z ] || continue
    echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}
kill_marked() {
  local pid
  for pid in $(marked | awk '{ print $1 }'); do kill "-$1" "$pid" 2>/dev/null || true; done
}

# Waits for a file, up to a bound that only ends a failing run.
wait_for_file() {
  for _ in $(seq 1200); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The build beside the tests: one command that notes its start and waits to be let go, run by ninja
# in a process group of its own.
probe=$work/probe
mkdir -p "$probe"
cat >"$probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(script_work_probe NONE)
add_custom_target(beside ALL
  COMMAND sh -c "touch \"$MARKS/build-started\"; until [ -e \"$MARKS/release\" ]; do sleep 0.1; done; exit \"$(cat \"$MARKS/release\")\""
  VERBATIM)
EOF
cmake -S "$probe" -B "$probe/build" -G Ninja >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}

# The stand-in for scripts/test: its traps, its work beside the tests and its tests, as it runs them.
#   mode: "tests fail", "tests wait" (to be interrupted), "stubborn" (the work beside ignores TERM),
#         "tests pass"
cat >"$work/driver" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
source "$PROCESS_GROUPS"
mode=$1
side_builds=
tests_run=
trap 'status=$?; [ -z "$tests_run" ] || group_end "$tests_run"; [ -z "$side_builds" ] || group_end "$side_builds"
      exit "$status"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

work_beside_tests() {
  trap 'touch "$MARKS/beside-ended"' EXIT
  if [ "$mode" = stubborn ]; then
    (
      trap '' TERM
      touch "$MARKS/build-started"
      exec sleep 600
    )
  fi
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    cmake --build "$PROBE_BUILD" >/dev/null
  )
  until [ -e "$MARKS/tests-over" ]; do sleep 0.1; done
}
group_start work_beside_tests
side_builds=$group_started

tests() {
  case "$mode" in
  "tests fail")
    until [ -e "$MARKS/build-started" ]; do sleep 0.1; done
    exit 8
    ;;
  "tests pass") exit 0 ;;
  *)
    touch "$MARKS/tests-started"
    sleep 600
    ;;
  esac
}
tests_status=0
group_start tests
tests_run=$group_started
group_wait "$tests_run" || tests_status=$?
tests_run=
[ "$tests_status" -eq 0 ] || exit "$tests_status"
touch "$MARKS/tests-over"
side_status=0
group_wait "$side_builds" || side_status=$?
side_builds=
exit "$side_status"
EOF
chmod +x "$work/driver"

# Starts the stand-in as a terminal runs a script: in a process group of its own, which Ctrl+C
# signals, with SIGINT handled as by default (a command started in the background here would
# ignore it).
start_driver() {
  local marks=$1 mode=$2
  env "$mark" PROCESS_GROUPS="$source_dir/scripts/process-groups.sh" MARKS="$marks" \
    PROBE_BUILD="$probe/build" GROUP_END_GRACE_SECONDS=1 \
    setsid env --default-signal=INT "$work/driver" "$mode" >"$marks/driver.log" 2>&1 &
  driver_pid=$!
}

# Runs the stand-in in one mode, interrupted (a signal, to the process or its group) or not, and
# checks the status it exits with and that nothing it began is left.
run_case() {
  local name=$1 mode=$2 signal=$3 expected=$4 marks
  marks=$work/marks-${name// /-}
  mkdir -p "$marks"
  start_driver "$marks" "$mode"
  if ! wait_for_file "$marks/build-started"; then
    fail "$name: the build beside the tests never started; $(cat "$marks/driver.log")"
  fi
  case "$signal" in
  TERM) wait_for_file "$marks/tests-started" && kill -TERM "$driver_pid" ;;
  INT) wait_for_file "$marks/tests-started" && kill -INT -- "-$driver_pid" ;;
  release:*) echo "${signal#release:}" >"$marks/release" ;;
  esac
  local status=0
  wait "$driver_pid" || status=$?
  driver_pid=
  local left
  left=$(marked)
  [ "$status" -eq "$expected" ] || fail "$name: exited with $status, not $expected; $(cat "$marks/driver.log")"
  [ -z "$left" ] || fail "$name: left running: $left"
  [ -e "$marks/beside-ended" ] || fail "$name: the work beside the tests never ended"
  # Whatever a failed check left goes before the next case.
  kill_marked KILL
}

run_case "tests fail" "tests fail" none 8
run_case "TERM to the script" "tests wait" TERM 143
run_case "Ctrl+C" "tests wait" INT 130
run_case "TERM outlived" stubborn TERM 143
run_case "tests pass" "tests pass" release:0 0
run_case "tests pass, the build beside fails" "tests pass" release:3 1

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every run ended everything it began"
