# The stage timer of scripts/build and scripts/test, sourced by both.
# `timed NAME COMMAND...` runs COMMAND; with BRISEL_TIMINGS naming a file, it
# appends "NAME WALL CPU" to it: the stage's wall seconds and the CPU seconds
# (user + sys) of the processes it ran. On a shared machine the wall time
# depends on the others' load; the CPU time divided by a machine's cores
# estimates the stage on that machine.

# User + sys seconds of this shell's finished children, into TIMED_CPU.
# `times` must run in this shell itself: called inside a command
# substitution it would count only that subshell's children, which is none.
timed_children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  TIMED_CPU=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%d\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$file")
  rm -f "$file"
}

timed() {
  local name=$1 start=$SECONDS cpu_start
  shift
  timed_children_cpu
  cpu_start=$TIMED_CPU
  "$@"
  if [ -n "${BRISEL_TIMINGS:-}" ]; then
    timed_children_cpu
    echo "$name $((SECONDS - start)) $((TIMED_CPU - cpu_start))" >>"$BRISEL_TIMINGS"
  fi
}
