# Helpers shared by the benchmark scripts; sourced, not run.

# seconds CMD...: "wall cpu" of one run, its output discarded; exits when the command fails.
seconds() {
  local TIMEFORMAT='%R %U %S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || {
    echo "failed: $*" >&2
    exit 1
  }
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' <<<"$t"
}

# median: the middle of the numbers on standard input (the upper one of two).
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
