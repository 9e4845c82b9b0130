#!/usr/bin/env bash
# Checks that the READMEs name only what exists, so that a newcomer's first commands work on a
# fresh clone. The READMEs are those of the project, the harness and the sample platform, and the
# documents of docs/ they lead to. It reads the code spans and the lines of fenced blocks of each
# and checks:
#   - a word with a slash that starts with a top-level entry of the tree names a tracked file or
#     folder (a folder ends with "/"); another one that ends with "/" or a file name is the end of
#     a tracked path or of a path of the build folder (e.g. "courses/c-101.json");
#   - "build/…" names something the build made, in the build folder this test belongs to;
#   - a file name with a source, data or picture extension is the name of a tracked or built file;
#   - "tst_…" is a registered test; after "-R" it is a pattern that matches one;
#   - the program that begins a command (after any VAR=value) is executable, and a shell script
#     among them parses;
#   - "-D<variable>=…" names a variable of the CMake cache, "--target <name>" a target;
#   - the target of a link or a picture ("[…](path)") is a tracked file, relative to the README,
#     and its "#anchor", if any, is that of a heading of the Markdown file it leads to (or of the
#     README itself for a bare "#anchor").
# Not checked, by design: URLs ("://"), absolute paths ("/media/…", "~/.config/…"), placeholders
# ("<build folder>", "tst_<Name>", "…", "*"), and code that is not a name (calls, keys, values).
# A code span must end on the line it starts on.
# Usage: tst_ReadmeReferences.sh <source folder> <build folder>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <source folder> <build folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
extensions='cpp|h|qml|js|json|md|sh|cmake|txt|ts|svg|png|ico|pdf|m3u8|pem|conf|in'

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

# What a fresh clone holds: the tracked files (staged ones included), and every folder above them.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  tracked_files=$(git -C "$source_dir" ls-files --cached)
else
  tracked_files=$(cd "$source_dir" && find . -path ./.git -prune -o -type f -printf '%P\n' |
    grep -v "^${build_dir#"$source_dir"/}/" || true)
fi
# Every path and folder, and every ending of one after a slash, as keys of a set.
declare -A tracked=() tracked_ends=() built=() built_ends=() tests=()
load() {
  local -n paths=$1 ends=$2
  local line
  while IFS= read -r line; do [ -n "$line" ] && paths[$line]=1; done < <(awk '
    { print; path = $0; while (sub(/\/[^\/]*$/, "", path)) print path "/" }' <<<"$3")
  while IFS= read -r line; do [ -n "$line" ] && ends[$line]=1; done < <(awk '
    { print; path = $0; while (sub(/^[^\/]*\//, "", path)) if (path != "") print path }' \
    < <(printf '%s\n' "${!paths[@]}"))
}
load tracked tracked_ends "$tracked_files"
readmes=(README.md testsupport/README.md sample-server/README.md)
while IFS= read -r document; do
  readmes+=("$document")
done < <(grep -E '^docs/[^/]+\.md$' <<<"$tracked_files")
load built built_ends "$(cd "$build_dir" && find . \( -name CMakeFiles -o -name '*_autogen' -o -name .rcc \) \
  -prune -o -type f -printf '%P\n')"
top_level=$(sed 's|/.*||' <<<"$tracked_files" | sort -u)
# Read from the test files CMake wrote, not with "ctest -N": run inside a CTest run, that rewrites
# the log the run is writing (Testing/Temporary/LastTest.log), and every output in it is lost.
registered=$(find "$build_dir" -name CTestTestfile.cmake -exec sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' {} +)
while IFS= read -r name; do [ -n "$name" ] && tests[$name]=1; done <<<"$registered"
if [ ${#tests[@]} -eq 0 ]; then
  echo "no test is registered in $build_dir" >&2
  exit 1
fi

in_list() { grep -qxF -- "$1" <<<"$2"; }

# The anchors a Markdown file's headings get: lower case, spaces as hyphens, other punctuation gone.
heading_anchors() {
  awk '/^[ \t]*```/ { fenced = !fenced; next }
    !fenced && /^#+ / {
      heading = tolower($0)
      sub(/^#+ +/, "", heading)
      gsub(/[^a-z0-9 _-]/, "", heading)
      gsub(/ /, "-", heading)
      print heading
    }' "$1"
}

is_tracked() { [ -n "${tracked[$1]+x}" ] || [ -n "${tracked[$1/]+x}" ]; }
is_built() { [ -n "${built[$1]+x}" ] || [ -n "${built[$1/]+x}" ]; }
ends_a_path() { [ -n "${tracked_ends[$1]+x}" ] || [ -n "${built_ends[$1]+x}" ]; }

# A file the build makes but may not have made yet: CI builds the benchmarks beside the tests.
is_build_output() {
  [ -f "$build_dir/build.ninja" ] &&
    awk -v statement="build $1: " 'index($0, statement) == 1 { found = 1; exit } END { exit !found }' \
      "$build_dir/build.ninja"
}

is_target() {
  if [ -f "$build_dir/build.ninja" ]; then
    grep -qE "^build $1: phony" "$build_dir/build.ninja"
  else
    grep -qE "^$1:" "$build_dir/Makefile"
  fi
}

# A program that begins a command: executable, and parsed when it is a shell script.
check_program() {
  local where=$1 file=$2 shown=$3
  if [ ! -x "$file" ]; then
    fail "$where" "\`$shown\` begins a command but is not an executable file"
  elif head -n1 "$file" | grep -qE '^#!.*(bash|/sh)'; then
    bash -n "$file" 2>/dev/null || fail "$where" "\`$shown\` does not parse"
  fi
}

check_word() {
  local where=$1 word=$2 previous=$3 begins=$4
  # Surrounding quotes and punctuation of the sentence are not part of a name.
  word=${word#[\"\'(]}
  word=${word%[\"\',;:)]}
  [ -n "$word" ] || return 0

  if [[ $word =~ ^-D([A-Za-z_][A-Za-z0-9_]*)= ]]; then
    grep -q "^${BASH_REMATCH[1]}:" "$build_dir/CMakeCache.txt" ||
      fail "$where" "\`-D${BASH_REMATCH[1]}\` is no variable of the CMake cache"
    return 0
  fi
  if [ "$previous" = "--target" ]; then
    is_target "$word" || fail "$where" "\`--target $word\` names no target of the build"
    return 0
  fi
  [[ $word =~ ^[A-Za-z0-9_.+@-][A-Za-z0-9_./+@-]*$ ]] || return 0

  if [[ $word =~ ^tst_[A-Za-z0-9_]+$ ]]; then
    if [ "$previous" = "-R" ]; then
      grep -qE -- "$word" <<<"$registered" || fail "$where" "\`-R $word\` matches no registered test"
    else
      [ -n "${tests[$word]+x}" ] || fail "$where" "\`$word\` is no registered test"
    fi
    return 0
  fi

  if [[ $word == build/* || $word == build ]]; then
    local inside=${word#build}
    inside=${inside#/}
    if [ -n "$inside" ] && ! is_built "$inside"; then
      is_build_output "$inside" || fail "$where" "\`$word\` is not in the build folder"
    elif [ "$begins" = 1 ] && [ -n "$inside" ]; then
      check_program "$where" "$build_dir/$inside" "$word"
    fi
    return 0
  fi

  if [[ $word == */* ]]; then
    if in_list "${word%%/*}" "$top_level"; then
      is_tracked "${word%/}" || fail "$where" "\`$word\` names no tracked file or folder"
    elif [[ $word == */ || $word =~ \.($extensions)$ ]]; then
      ends_a_path "$word" || fail "$where" "\`$word\` ends no tracked or built path"
    fi
    if [ "$begins" = 1 ] && is_tracked "$word"; then
      check_program "$where" "$source_dir/$word" "$word"
    fi
    return 0
  fi

  if [[ $word =~ \.($extensions)$ ]]; then
    ends_a_path "$word" || fail "$where" "\`$word\` is the name of no tracked or built file"
  fi
}

# Each word of a command or a code span; the first after any VAR=value begins a command when the
# line is a command (fenced) or the span has arguments.
check_text() {
  local kind=$1 where=$2 text=$3
  local -a words
  read -r -a words <<<"$text" || true
  local previous="" begins=0 index=0 started=0
  if [ "$kind" = command ] || [ "${#words[@]}" -gt 1 ]; then begins=1; fi
  for word in "${words[@]}"; do
    local this_begins=0
    if [ "$started" = 0 ] && [[ ! $word =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      started=1
      this_begins=$begins
    fi
    check_word "$where" "$word" "$previous" "$this_begins"
    previous=$word
    index=$((index + 1))
  done
}

for readme in "${readmes[@]}"; do
  if [ ! -f "$source_dir/$readme" ]; then
    fail "$readme" "missing"
    continue
  fi
  while IFS=$'\t' read -r kind where text; do
    if [ "$kind" = unclosed ]; then
      fail "$where" "a code span does not end on its line"
      continue
    fi
    if [ "$kind" = link ]; then
      file=${text%%#*}
      anchor=
      [[ $text != *#* ]] || anchor=${text#*#}
      target=$readme
      [ -z "$file" ] ||
        target=$(realpath -m --relative-to="$source_dir" "$source_dir/$(dirname "$readme")/$file")
      if ! is_tracked "$target"; then
        fail "$where" "the link to \`$text\` leads to no tracked file"
      elif [ -n "$anchor" ] && [[ $target == *.md ]] && ! in_list "$anchor" "$(heading_anchors "$source_dir/$target")"; then
        fail "$where" "the link to \`$text\` names no heading of $target"
      fi
      continue
    fi
    check_text "$kind" "$where" "$text"
  done < <(awk -v name="$readme" '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced {
      line = $0
      sub(/(^|[ \t])#.*$/, "", line)
      if (line ~ /[^ \t]/) print "command\t" name ":" FNR "\t" line
      next
    }
    {
      line = $0
      if (gsub(/`/, "`", line) % 2 == 1) { print "unclosed\t" name ":" FNR "\t"; next }
      rest = line
      while (match(rest, /\]\([^)]+\)/)) {
        target = substr(rest, RSTART + 2, RLENGTH - 3)
        sub(/[ \t].*$/, "", target)
        if (target !~ /:\/\//) print "link\t" name ":" FNR "\t" target
        rest = substr(rest, RSTART + RLENGTH)
      }
      while (match(line, /`[^`]+`/)) {
        print "span\t" name ":" FNR "\t" substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$source_dir/$readme")
done

if [ "$failures" -gt 0 ]; then
  echo "$failures name(s) in the READMEs do not match the tree, the build or the tests" >&2
  exit 1
fi
echo "every file, script, test, variable and target the READMEs name exists"
