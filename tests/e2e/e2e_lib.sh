# Shared by the end-to-end scripts. Sourced, not run.

status=0
# fail MESSAGE...: records a failure and goes on, so one run reports every check.
fail() {
  echo "FAIL: $*"
  status=1
}
# wait_for SECONDS COMMAND...: true once COMMAND is.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}
# settled SECONDS FILE: true once FILE has stayed the same file (each save replaces it) for a
# second, within SECONDS. A window may save twice for one change (its add, then the row
# selected), the two far apart on a slow machine.
settled() {
  local end=$((SECONDS + $1)) last= now
  while [ $SECONDS -lt $end ]; do
    now=$(stat -c '%i %s %Y' "$2" 2>/dev/null || true)
    [ -n "$now" ] && [ "$now" = "$last" ] && return 0
    last=$now
    sleep 1
  done
  return 1
}
# clip FILE SECONDS [SIZE]: an H.264/AAC picture-and-sound clip, quick to make and to convert
# (320x240 unless SIZE is given).
clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${3:-320x240}:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:duration=$2" -c:v libx264 -preset ultrafast -c:a aac \
    -shortest "$1"
}

# end PID: SIGTERM, then its exit status in $ended (137 when it had to be killed after 30 s).
end() {
  kill -TERM "$1" 2>/dev/null || true
  local i state
  for i in $(seq 300); do
    # Gone, or a zombie waiting to be reaped: it has ended.
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null || true)
    [ -n "$state" ] && [ "$state" != Z ] || break
    sleep 0.1
  done
  [ "$i" = 300 ] && kill -9 "$1" 2>/dev/null
  ended=0
  wait "$1" || ended=$?
}
