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
# clip FILE SECONDS: an H.264/AAC picture-and-sound clip, quick to make and to convert.
clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:duration=$2" -c:v libx264 -preset ultrafast -c:a aac \
    -shortest "$1"
}
