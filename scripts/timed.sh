# The stage timer of scripts/build and scripts/test, sourced by both.
# `timed NAME COMMAND...` runs COMMAND; with BRISEL_TIMINGS naming a file, it
# appends "NAME WALL CPU" to it: the stage's wall seconds and the CPU seconds
# (user + sys) of the processes it ran. On a shared machine the wall time
# depends on the others' load; the CPU time divided by a machine's cores
# estimates the stage on that machine.

# User + sys seconds of this shell's finished children. `times` must run in
# this shell itself (a command substitution would be a subshell of its own).
timed_children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%d\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$file"
  rm -f "$file"
}

timed() {
  local name=$1 start=$SECONDS cpu_start
  shift
  cpu_start=$(timed_children_cpu)
  "$@"
  if [ -n "${BRISEL_TIMINGS:-}" ]; then
    echo "$name $((SECONDS - start)) $(($(timed_children_cpu) - cpu_start))" >>"$BRISEL_TIMINGS"
  fi
}
