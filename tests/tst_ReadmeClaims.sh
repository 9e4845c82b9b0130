#!/usr/bin/env bash
# Checks what the READMEs tell a newcomer to look for in the running client, beside
# tst_ReadmeReferences, which checks the names they give:
#   - every text quoted in the main README's tour ("…": a page's words, a course, a lecture, a
#     quiz) is one the interface or the sample platform's data really holds, word for word;
#   - no README or document of docs/ speaks of a quiz's score but in a sentence (or a clause
#     between semicolons) that speaks of the leaderboard: the results of an ordinary quiz show no
#     score, only a timed quiz's leaderboard ranks scores.
# Usage: tst_ReadmeClaims.sh <source folder>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <source folder>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
cd "$source_dir"

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

# Where the interface's texts and the sample platform's answers are written.
holders=(qml app net learning quiz pdf downloads playback update sample-server/data)

# The tour: from its heading to the next one, as one line, so that a quote may span lines.
tour=$(awk '/^## / { inside = ($0 == "## A short tour") ; next } inside' README.md | tr '\n' ' ' |
  sed 's/  */ /g')
[ -n "$tour" ] || fail README.md "no section \"A short tour\""
quotes=0
while IFS= read -r quoted; do
  text=${quoted:1:${#quoted}-2}
  [ -n "$text" ] || continue
  quotes=$((quotes + 1))
  grep -rqF --include='*.qml' --include='*.cpp' --include='*.h' --include='*.json' -- "$text" "${holders[@]}" ||
    fail README.md "the tour quotes \"$text\", which neither the interface nor the sample platform holds"
done < <(grep -o '"[^"]*"' <<<"$tour" || true)
[ "$quotes" -gt 0 ] || fail README.md "the tour quotes nothing the client shows"

# A sentence or clause at a time, from paragraphs and list items whose lines are joined.
documents=(README.md testsupport/README.md sample-server/README.md)
while IFS= read -r document; do documents+=("$document"); done < <(ls docs/*.md)
for document in "${documents[@]}"; do
  while IFS=$'\t' read -r line paragraph; do
    clause=${paragraph,,}
    if [[ $clause =~ (^|[^a-z])scores?([^a-z]|$) ]] && [[ $clause != *leaderboard* ]]; then
      fail "$document:$line" "speaks of a quiz's score apart from the leaderboard (\"${paragraph# }\"): an ordinary quiz shows none"
    fi
  done < <(awk '
    function flush(   count, clauses, i) {
      count = split(text, clauses, /[.;:]( |$)/)
      for (i = 1; i <= count; i++) if (clauses[i] ~ /[^ ]/) print start "\t" clauses[i]
      text = ""
    }
    /^[ \t]*```/ { flush(); fenced = !fenced; next }
    fenced { next }
    /^[ \t]*$/ || /^#/ || /^[ \t]*[-*|] / || /^[ \t]*[0-9]+\. / { flush() }
    /^[ \t]*$/ { next }
    { if (text == "") start = FNR; text = text " " $0 }
    END { flush() }' "$document")
done

if [ "$failures" -gt 0 ]; then
  echo "$failures claim(s) of the READMEs do not hold" >&2
  exit 1
fi
echo "the tour quotes $quotes texts the client or the sample platform holds, and no README promises a quiz's score"
