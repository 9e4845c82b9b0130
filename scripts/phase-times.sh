# Wall time per phase of a script, printed as a table when the script exits, so that every run
# shows what each part of CI costs. Sourced by scripts/test and scripts/test-tsan:
#   phase "build"     ends the phase in progress (if any) and starts the next one
# A script run by another one that also times its phases (QUORIN_PHASE_LOG is set) adds its
# phases to that one's table instead of printing its own.

if [ -n "${QUORIN_PHASE_LOG:-}" ]; then
  phase_owner=0
else
  phase_owner=1
  QUORIN_PHASE_LOG=$(mktemp "${TMPDIR:-/tmp}/quorin-phases.XXXXXX")
  export QUORIN_PHASE_LOG
fi

# Microseconds since the epoch (EPOCHREALTIME without its locale's decimal separator).
phase_clock() {
  echo "${EPOCHREALTIME/[^0-9]/}"
}

# Seconds since $1 (a phase_clock value), to a tenth.
phase_seconds_since() {
  local tenths=$((($(phase_clock) - $1) / 100000))
  echo "$((tenths / 10)).$((tenths % 10))"
}

phase_name=
phase_started=
phase_run_started=$(phase_clock)

phase_close() {
  local outcome=${1:-}
  if [ -n "$phase_name" ]; then
    printf '%s\t%s\t%s\n' "$phase_name" "$(phase_seconds_since "$phase_started")" "$outcome" >>"$QUORIN_PHASE_LOG"
  fi
  phase_name=
}

phase() {
  phase_close
  phase_name=$1
  phase_started=$(phase_clock)
}

# Ends the phase in progress; the script that owns the table prints it and removes its log.
phase_report() {
  local status=$1
  if [ "$status" -eq 0 ]; then phase_close; else phase_close failed; fi
  if [ "$phase_owner" -eq 1 ]; then
    {
      echo
      echo "Phase times (wall clock, $(nproc) cores available):"
      printf 'total\t%s\t\n' "$(phase_seconds_since "$phase_run_started")" |
        cat "$QUORIN_PHASE_LOG" - |
        LC_ALL=C awk -F '\t' '{ printf "  %-32s %8s s%s\n", $1, $2, ($3 == "" ? "" : "  (" $3 ")") }'
    }
    rm -f "$QUORIN_PHASE_LOG"
  fi
}
