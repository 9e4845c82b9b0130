#!/usr/bin/env bash
# Checks that a fresh clone's scripts/run-demo plays "Velocity and acceleration" (r-1001) through
# the loopback proxy with its picture moving: the demo sends its lectures' video at a rate that
# must let the picture keep up with the clock, not run the clock over a frozen picture.
# It runs the demo's offscreen playback path (QUORIN_DEMO_PLAYBACK) from a copy of the tracked
# files, against the build folder as it is (QUORIN_DEMO_PREBUILT: nothing configured or built while
# other tests run), with a demo home of its own and a free port, and then checks that neither the
# build folder's configuration nor its own demo home changed.
# Usage: tst_RunDemo.sh <source folder> <build folder>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <source folder> <build folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/fresh-clone.sh"
clone=$(fresh_clone "$source_dir" "$work")

# The demo's own settings, not the caller's.
unset QUORIN_DEMO_MEDIA_RATE QUORIN_DEMO_RELEASE QUORIN_DEMO_PROGRESS_UNAVAILABLE QUORIN_DEMO_SCREEN \
  QUORIN_DEMO_PLATFORM_OPTIONS
touch "$work/before"
status=0
QUORIN_BUILD_DIR=$build_dir QUORIN_DEMO_PREBUILT=1 QUORIN_DEMO_HOME=$work/demo-home QUORIN_DEMO_PORT=0 \
  QUORIN_DEMO_PLAYBACK=r-1001 "$clone/scripts/run-demo" >"$work/output" 2>&1 || status=$?
cat "$work/output"

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

[ "$status" -eq 0 ] || fail "scripts/run-demo exited with $status"
grep -qE '^lecture r-1001: https://localhost:[0-9]+/media/master/master\.m3u8$' "$work/output" ||
  fail "the demo did not open the lecture's master playlist on the sample platform"
grep -qx 'stream attached: hls' "$work/output" || fail "the lecture did not go through the loopback proxy"
grep -qx 'played' "$work/output" || fail "the playback program did not say the lecture played"

# "<n>s position <ms> ms, frames <count>, …", once a second while it plays. The sample lecture
# shows 25 frames a second: a picture that keeps up shows at least a fifth of them for the time
# played, and shows them as it goes, not all at the end.
read -r position frames risings < <(awk '
  match($0, /^[0-9]+s position [0-9]+ ms, frames [0-9]+,/) {
    split(substr($0, RSTART, RLENGTH), field, " ")
    if (seen && field[6] + 0 > frames) risings++
    position = field[3] + 0; frames = field[6] + 0; seen = 1
  }
  END { printf "%d %d %d\n", position, frames, risings }' "$work/output")
[ "$position" -ge 5000 ] || fail "the lecture stopped at $position ms of its 6 s"
[ "$frames" -ge $((position * 5 / 1000)) ] ||
  fail "$frames frames were shown over $position ms played: the picture stood still while the clock ran"
[ "$risings" -ge 2 ] || fail "the frame count rose on $risings of the printed seconds"

# Nothing configured or built, and the user's own demo home left alone.
changed=$(find "$build_dir/build.ninja" "$build_dir/CMakeCache.txt" -newer "$work/before" -print)
[ -z "$changed" ] || fail "the build folder was configured again: $changed"
if [ -e "$build_dir/demo-home" ]; then
  touched=$(find "$build_dir/demo-home" -newer "$work/before" -print -quit)
  [ -z "$touched" ] || fail "the build folder's demo home changed: $touched"
fi
[ -e "$work/demo-home/tmp/sample-server.log" ] || fail "the demo did not use the home it was given"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "the demo played its first lecture through the proxy, its picture keeping up"
