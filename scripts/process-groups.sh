# Work a script runs in the background, each part in a process group of its own, so that the
# script's end, however it comes (a failure, an error, Ctrl+C, a signal), ends all of that work and
# not only the shell it started: signalled alone, that shell went, and the build under it ran on
# for minutes. A build tool that runs each of its commands in a group of its own (ninja) ends them
# itself when it is signalled, and its group is waited for until it has. Sourced by scripts/test:
#   group_start <command…>  starts the command (a shell function too) in the background, in a group
#                           of its own, its standard input from /dev/null; the group's id (the
#                           command's process id) is then in $group_started
#   group_wait <id>         waits for the command to end by itself; returns its status
#   group_end <id>          ends whatever is left of the group: TERM, KILL for what outlives
#                           GROUP_END_GRACE_SECONDS (30 by default), and returns once no process
#                           of it runs (or, with a warning, when a killed one still has not gone
#                           10 s later)

group_started=

group_start() {
  # Job control gives a job a process group of its own, whose id is its leader's process id.
  set -m
  "$@" </dev/null &
  group_started=$!
  set +m
}

group_wait() {
  wait "$1"
}

# Whether a process of the group still runs (one that has ended but was not yet waited for, a
# zombie, does not).
group_runs() {
  ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

group_end() {
  local group=$1 grace_tenths=$((${GROUP_END_GRACE_SECONDS:-30} * 10)) turn=0
  kill -TERM -- "-$group" 2>/dev/null || true
  while group_runs "$group"; do
    if [ "$turn" -eq "$grace_tenths" ]; then
      echo "process-groups: group $group outlived its TERM by ${GROUP_END_GRACE_SECONDS:-30} s; killing it" >&2
      kill -KILL -- "-$group" 2>/dev/null || true
    elif [ "$turn" -eq $((grace_tenths + 100)) ]; then
      echo "process-groups: group $group still runs 10 s after KILL; left as it is" >&2
      return 0
    fi
    turn=$((turn + 1))
    sleep 0.1
  done
  # The leader is this shell's child: waited for, it leaves no zombie behind.
  wait "$group" 2>/dev/null || true
}
