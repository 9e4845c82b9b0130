#!/usr/bin/env bash
# The configure-time check that CI compiles every program (cmake/QuorinPrograms.cmake) works from
# any checkout folder: a small project using the project's own CMake modules is configured under
# folders whose names hold characters a regular expression reads as its own ("c++", "q.v+1"),
# once with every program built by default (it must configure) and once with a program left out of
# the default build, alone or through its folder (it must fail, naming that program).
# Usage: tst_ProgramsCheck.sh <source folder>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <source folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/programs-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

# Writes the small project into $1; $2 is "none", "target" or "folder": how a stray program is
# left out of the default build.
write_project() {
  local top=$1 stray=$2
  mkdir -p "$top/cmake" "$top/tests/inner" "$top/tests/aside"
  cp "$source_dir/cmake/QuorinPrograms.cmake" "$source_dir/cmake/QuorinWarnings.cmake" "$top/cmake/"
  echo 'int main() { return 0; }' >"$top/main.cpp"
  cat >"$top/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(programs_check LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake")
include(QuorinWarnings)
add_subdirectory(tests)
include(QuorinPrograms)
quorin_check_every_program_built(tests)
CMAKE
  {
    echo 'add_executable(built_program ../main.cpp)'
    echo 'add_subdirectory(inner)'
    case "$stray" in
      target) echo 'add_executable(stray_program EXCLUDE_FROM_ALL ../main.cpp)' ;;
      folder) echo 'add_subdirectory(aside EXCLUDE_FROM_ALL)' ;;
    esac
  } >"$top/tests/CMakeLists.txt"
  echo 'add_executable(inner_program ../../main.cpp)' >"$top/tests/inner/CMakeLists.txt"
  echo 'add_executable(stray_program ../../main.cpp)' >"$top/tests/aside/CMakeLists.txt"
}

for folder in "plain/checkout" "c++/checkout" "c++/q.v+1" "a.b/[x]+(y)"; do
  for stray in none target folder; do
    top="$work/$folder-$stray"
    write_project "$top" "$stray"
    log="$top.log"
    status=0
    cmake -S "$top" -B "$top/build" >"$log" 2>&1 || status=$?
    if [ "$stray" = none ]; then
      [ "$status" -eq 0 ] || { fail "$folder: every program built, yet configuring failed:"; cat "$log" >&2; }
    elif [ "$status" -eq 0 ]; then
      fail "$folder: a program left out by its $stray was not found; configuring passed"
    elif ! grep -q "The program stray_program" "$log"; then
      fail "$folder: configuring failed, but not on the stray program ($stray):"
      cat "$log" >&2
    fi
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures of 12 configurations did not end as expected" >&2
  exit 1
fi
echo "PASS: 12 configurations, from plain folders and from folders named with + . [ ] ( )"
