#!/usr/bin/env bash
# End to end: the real program under a virtual display is sent SIGTERM, SIGINT or SIGHUP (a
# logout, a shutdown, `kill`, Ctrl+C, a closed terminal), idle with rows and in the middle of a
# run at two conversions at once. It must end through its own close sequence within 3 s when
# idle and 10 s during a run, leave no empty file, leave every file it wrote readable with a
# duration, and leave no file of the row that never started.
# Usage: window_signals.sh BUILD_DIR MEDIA_DIR
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
build=$1
media=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/in"
cp "$build/bin/lingchuan-converter" "$work/bin/"
# Two and a half minutes of picture and sound per row, so that a run is surely under way when
# the signal comes, even under a sanitizer. Given last first, the rows are first, second, third.
clip "$work/in/first.mp4" 150
cp "$work/in/first.mp4" "$work/in/second.mp4"
cp "$work/in/first.mp4" "$work/in/third.mp4"

cat >"$work/case.sh" <<'SCRIPT'
#!/usr/bin/env bash
# case.sh WORK SIGNAL idle|run: one start of the program, ended by SIGNAL; prints the program's
# exit status and how long it took to end, in milliseconds.
set -u
work=$1 signal=$2 mode=$3
unset QT_QPA_PLATFORM
export HOME="$work/home" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
out="$HOME/凌川视频软件/输出"
rm -rf "$HOME" "$work/bin/option.ini" "$work/bin/joblist.ini"
mkdir -p "$HOME"
# The Chinese window whatever the locale: 开始 is clicked where its caption puts it.
printf '[Options]\nAfter_Done=3\nThread_Count=2\nLanguage=zh_CN\n' >"$work/bin/option.ini"
"$work/bin/lingchuan-converter" "$work/in/third.mp4" "$work/in/second.mp4" "$work/in/first.mp4" \
  >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  win=$(xdotool search --name '凌川安卓手机格式转换器' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "${win:-}" ] || { echo "no window"; kill -9 $pid; exit 1; }
# The rows are in once the job list beside the program holds all three (a row holds no open
# file until 开始).
for _ in $(seq 1200); do
  rows=$(grep -c '^\[Job\]' "$work/bin/joblist.ini" 2>/dev/null || true)
  [ "${rows:-0}" -ge 3 ] && break
  sleep 0.1
done
if [ "$mode" = run ]; then
  # The main window, not the adding's progress box of the same title, which may still show.
  for _ in $(seq 100); do
    for w in $(xdotool search --name '凌川安卓手机格式转换器' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -eq 803 ] && break 2
    done
    sleep 0.1
  done
  # Both conversions under way, with something written (under the .part names until whole).
  # 开始 is clicked again while nothing is written yet: a click the window did not take yet is
  # lost, one more is harmless.
  for i in $(seq 1200); do
    [ $((i % 50)) -eq 1 ] && [ ! -e "$out/first.avi.part" ] &&
      xdotool mousemove --sync $((X + 217)) $((Y + 46)) click 1 # 开始
    a=$(stat -c %s "$out/first.avi.part" 2>/dev/null || echo 0)
    b=$(stat -c %s "$out/second.avi.part" 2>/dev/null || echo 0)
    [ "$a" -ge 65536 ] && [ "$b" -ge 65536 ] && break
    sleep 0.1
  done
else
  sleep 1
fi
start=$(date +%s%N)
kill -s "$signal" $pid
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.02; done
end=$(date +%s%N)
if kill -0 $pid 2>/dev/null; then
  echo "still running"
  kill -9 $pid
fi
wait $pid
echo "status=$? ms=$(((end - start) / 1000000))"
SCRIPT
chmod +x "$work/case.sh"

cat >"$work/all.sh" <<SCRIPT
#!/usr/bin/env bash
set -u
for c in "TERM idle" "HUP idle" "TERM run" "INT run"; do
  set -- \$c
  "$work/case.sh" "$work" \$1 \$2 >"$work/result.\$1.\$2" 2>&1
  cp "$work/program.log" "$work/program.\$1.\$2.log"
  mkdir -p "$work/out.\$1.\$2"
  cp -a "$work/home/凌川视频软件/输出/." "$work/out.\$1.\$2/" 2>/dev/null || true
done
SCRIPT
chmod +x "$work/all.sh"
"$(dirname "$0")/with_display.sh" "$work/all.sh"

status=0
fail() {
  echo "$1: $2"
  status=1
}
for c in "TERM idle" "HUP idle" "TERM run" "INT run"; do
  set -- $c
  name="SIG$1 $2"
  result=$(cat "$work/result.$1.$2")
  echo "$name: $result"
  log="$work/program.$1.$2.log"
  folder="$work/out.$1.$2"
  number=$(kill -l "$1")
  [[ $result == "status=$((128 + number)) "* ]] || fail "$name" "not ended by its own close"
  grep -q "SIG$1: stopping the conversions and closing" "$log" || fail "$name" "no close message"
  ms=${result##*ms=}
  limit=$([ "$2" = idle ] && echo 3000 || echo 10000)
  [ "${ms:-99999}" -le "$limit" ] 2>/dev/null || fail "$name" "took ${ms} ms (limit $limit)"
  files=$(ls -A "$folder" | sort | tr '\n' ' ')
  if [ "$2" = idle ]; then
    [ -z "$files" ] || fail "$name" "files before any start: $files"
    continue
  fi
  # The row that never started has no file; the two running ones were closed, playable, and
  # keep their .part names, as they are not whole.
  [ "$files" = "first.avi.part second.avi.part " ] || fail "$name" "the output folder holds: $files"
  for f in "$folder"/*; do
    [ -s "$f" ] || fail "$name" "empty file $(basename "$f")"
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || true)
    echo "  $(basename "$f"): $(stat -c %s "$f") bytes, ${d:-no} s"
    awk -v d="$d" 'BEGIN { exit !(d + 0 > 0) }' || fail "$name" "$(basename "$f") has no duration ($d)"
  done
done
if [ $status -ne 0 ]; then
  for log in "$work"/program.*.log; do
    echo "--- $log"
    tail -n 20 "$log"
  done
fi
exit $status
