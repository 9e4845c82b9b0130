#!/usr/bin/env bash
# Checks what the READMEs tell a newcomer to look for in the running client, beside
# tst_ReadmeReferences, which checks the names they give:
#   - every text quoted in the main README's tour ("…": a page's words, a course, a lecture, a
#     quiz) is one the interface or the sample platform's data really holds, word for word;
#   - a resource or quiz the tour places 'in the section "…"' is one of that section's own in the
#     sample platform's courses, and a quiz whose question N the tour says the platform changes is
#     the quiz whose question N the platform's scenario replaces;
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

# Where the tour sends the newcomer, against the sample platform's courses and quiz scenarios. The
# tour is one line here, its bullets starting with " - **".
placements=0
while IFS=$'\t' read -r kind text; do
  case $kind in
    checked) placements=$((placements + 1)) ;;
    problem) fail README.md "$text" ;;
  esac
done < <(python3 - "$tour" <<'PYTHON'
import glob, json, re, sys

tour = sys.argv[1]

# Section title -> the titles of its own resources and quizzes, in every sample course.
sections = {}
def walk(node):
    if isinstance(node, list):
        for value in node:
            walk(value)
        return
    if not isinstance(node, dict):
        return
    if isinstance(node.get("title"), str) and any(key in node for key in ("content", "quizzes", "children")):
        held = sections.setdefault(node["title"], set())
        for key in ("content", "quizzes"):
            for entry in node.get(key) or []:
                if isinstance(entry, dict) and isinstance(entry.get("title"), str):
                    held.add(entry["title"])
    for value in node.values():
        walk(value)
for path in sorted(glob.glob("sample-server/data/courses/*.json")):
    with open(path, encoding="utf-8") as file:
        walk(json.load(file))

for item, section in re.findall(r'"([^"]+)", in the section "([^"]+)"', tour):
    print("checked\t")
    if section not in sections:
        print(f'problem\tthe tour places "{item}" in the section "{section}", which no sample course has')
    elif item not in sections[section]:
        print(f'problem\tthe tour places "{item}" in the section "{section}", which does not hold it')

quizzes = {}
for path in sorted(glob.glob("sample-server/data/quizzes/*.json")):
    with open(path, encoding="utf-8") as file:
        quiz = json.load(file)
    quizzes[quiz["title"]] = quiz
with open("sample-server/data/quiz-scenarios.json", encoding="utf-8") as file:
    scenarios = json.load(file)
for bullet in tour.split(" - **"):
    numbers = re.findall(r"changes (?:its )?question ([0-9]+)", bullet)
    named = [title for title in re.findall(r'"([^"]+)"', bullet) if title in quizzes]
    for number in numbers:
        print("checked\t")
        if not named:
            print(f"problem\tthe tour says the platform changes question {number} of no quiz it names")
            continue
        quiz = quizzes[named[0]]
        scenario = scenarios.get(quiz["id"], {}).get("afterFirstAcceptedSave", {})
        replaced = scenario.get("replaceQuestion", {}).get("id")
        order = [question["id"] for question in sorted(quiz["questions"], key=lambda q: q.get("order", 0))]
        if replaced not in order:
            print(f'problem\tthe tour says the platform changes a question of "{named[0]}", whose scenario changes none')
        elif order.index(replaced) + 1 != int(number):
            print(f'problem\tthe tour says the platform changes question {number} of "{named[0]}", '
                  f"but it changes question {order.index(replaced) + 1}")
PYTHON
)
[ "$placements" -gt 0 ] || fail README.md "the tour places nothing in a section of the sample course"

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
echo "the tour quotes $quotes texts the client or the sample platform holds, $placements of its places and changes" \
  "hold on the sample platform, and no README promises a quiz's score"
