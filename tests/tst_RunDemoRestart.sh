#!/usr/bin/env bash
# Checks the demo's way out and back in, as a newcomer takes it from the README: scripts/run-demo
# opens the client on its own virtual display; Ctrl+C in the terminal (SIGINT to the terminal's
# process group) quits the client first, cleanly, with the display still under it, and only then
# stops the platform; a second start finds the quiz taken in the first one submitted, since the
# platform keeps what it was told in the demo's home. Over that second start and quit, as a
# newcomer runs it, the terminal shows the demo's own lines and nothing else (no complaint of the
# private bus, the keyring, the platform or the client), and the platform's log of requests is in
# the file the demo names.
# Like tst_RunDemo it runs a copy of the tracked files against the build folder as it is
# (QUORIN_DEMO_PREBUILT), with a demo home of its own and a free port. The quiz is taken by the
# client's own quiz controller (build/tests/quiz_routes_client) against the demo's platform.
# Usage: tst_RunDemoRestart.sh <source folder> <build folder>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <source folder> <build folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run-demo-restart.XXXXXX")
demo_pid=
cleanup() {
  if [ -n "$demo_pid" ]; then kill -KILL -- "-$demo_pid" 2>/dev/null || true; fi
  local client
  client=$(cat "$work/demo-home/tmp/client.pid" 2>/dev/null || true)
  if [ -n "$client" ]; then kill -KILL "$client" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/fresh-clone.sh"
clone=$(fresh_clone "$source_dir" "$work")

# The demo's own settings, not the caller's, and its own virtual display: no display of the caller.
# Nor the headless platform and style the tests run with: the demo's client draws on X as a
# newcomer's does.
unset QUORIN_DEMO_MEDIA_RATE QUORIN_DEMO_RELEASE QUORIN_DEMO_PROGRESS_UNAVAILABLE QUORIN_DEMO_SCREEN \
  QUORIN_DEMO_PLATFORM_OPTIONS QUORIN_DEMO_PLAYBACK DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM QT_QUICK_CONTROLS_STYLE \
  QUORIN_LOG_CONSOLE QUORIN_DIAGNOSTICS
demo_home=$work/demo-home
client_log=$demo_home/data/quorin/desktop/diagnostics/quorin.log

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

# Whether the demo still runs (an ended one stays a zombie until it is waited for).
demo_runs() { [ -n "$demo_pid" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$demo_pid/status" 2>/dev/null &&
  [ -e "/proc/$demo_pid" ]; }

# Waits for a command to succeed, up to a bound that only ends a failing run.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 2400); do
    "$@" && return 0
    demo_runs || break
    sleep 0.25
  done
  fail "$what"
  return 1
}

# As a terminal runs it: in a process group of its own, which Ctrl+C signals, with SIGINT handled
# as by default (a command started in the background here would ignore it). The client echoes Qt's
# messages on the terminal when asked (the first run: the display breaking under it would show).
start_demo() {
  QUORIN_BUILD_DIR=$build_dir QUORIN_DEMO_PREBUILT=1 QUORIN_DEMO_HOME=$demo_home QUORIN_DEMO_PORT=0 \
    QUORIN_LOG_CONSOLE=$2 setsid env --default-signal=INT "$clone/scripts/run-demo" >"$1" 2>&1 &
  demo_pid=$!
}

window_count() {
  local count
  count=$(grep -c 'event="root_created"' "$client_log" 2>/dev/null) || true
  echo "${count:-0}"
}
has_windows() { [ "$(window_count)" -ge "$1" ]; }
origin_in() { sed -n 's|^run-demo: the sample platform listens on \(https://[^/; ]*\);.*|\1|p' "$1" | head -n1; }
platform_log_in() { sed -n 's|^run-demo: the sample platform listens on .* to \(/.*\)$|\1|p' "$1" | head -n1; }

# Ctrl+C: SIGINT to every process of the demo's group, then the demo's end. A demo that has not
# ended ten minutes later is ended for good.
interrupt_demo() {
  kill -INT -- "-$demo_pid"
  local deadline=$((SECONDS + 600)) status=0
  while demo_runs && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.25; done
  if demo_runs; then
    fail "the demo had not ended ten minutes after Ctrl+C"
    kill -KILL -- "-$demo_pid" 2>/dev/null || true
  fi
  wait "$demo_pid" || status=$?
  demo_pid=
  return "$status"
}

# One run: the demo starts, its client's window opens (the how-manieth since the demo home was
# made), what the run is for is done against its platform, Ctrl+C.
demo_run() {
  local name=$1 windows=$2 task=$3 console=$4 status=0
  start_demo "$work/$name" "$console"
  if wait_for "the client's window did not open in the $name run" has_windows "$windows"; then
    "$task" "$(origin_in "$work/$name")"
  fi
  interrupt_demo || status=$?
  echo "--- $name run"
  cat "$work/$name"
  [ "$status" -eq 0 ] || fail "the $name run ended with $status after Ctrl+C"
}

# The client's own quiz controller takes "Units and measurement" and submits it.
take_quiz() {
  "$build_dir/tests/quiz_routes_client" "$1/api/v1/" >"$work/quiz" 2>&1 || true
  cat "$work/quiz"
  grep -q '^submitted: Result' "$work/quiz" || fail "the quiz was not submitted in the first run"
}

# It finds the quiz submitted: its results, not its start.
find_quiz_submitted() {
  "$build_dir/tests/quiz_routes_client" "$1/api/v1/" --list >"$work/list" 2>&1 || true
  cat "$work/list"
  grep -q '^qz-205: Result' "$work/list" || fail "the second run did not find the quiz submitted"
}

# The terminal of a run as a newcomer sees it: the demo's own lines alone, each request of the
# platform in the log file it names, and nothing else.
check_terminal() {
  local output=$1 stray log
  stray=$(grep -vE '^(run-demo: |  XAUTHORITY=)' "$output" || true)
  [ -z "$stray" ] || fail "the terminal showed lines that are not the demo's own:"$'\n'"$stray"
  log=$(platform_log_in "$output")
  if [ -z "$log" ]; then
    fail "the demo did not name the file of the platform's log"
  elif [ "$log" != "$demo_home/tmp/sample-server.log" ]; then
    fail "the platform's log is $log, not where the READMEs say (tmp/sample-server.log in the demo's home)"
  else
    grep -q '^quorin-sample-server: listening on https://' "$log" || fail "the platform's log lacks where it listened"
    grep -qE '^[0-9T:.+-]+ GET /api/v1/' "$log" || fail "the platform's log holds no request of the client"
  fi
}

demo_run first 1 take_quiz 1
grep -q '^run-demo: the client has quit (exit status 0)' "$work/first" ||
  fail "the client did not quit cleanly before the platform stopped"
for broken in "X11 connection broke" "Timers cannot be stopped from another thread"; do
  if grep -qF "$broken" "$work/first" "$client_log"; then fail "the client's end said \"$broken\""; fi
done
grep -q 'event="termination_signal"' "$client_log" || fail "the client did not take the signal itself"
grep -q 'event="shutdown"' "$client_log" || fail "the client did not shut down as on closing its window"
[ -s "$demo_home/sample-platform-state.json" ] || fail "the platform kept no state in the demo's home"

if [ "$failures" -eq 0 ]; then
  demo_run second 2 find_quiz_submitted 0
  check_terminal "$work/second"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "Ctrl+C quit the client first, cleanly, and a second start found the quiz submitted"
