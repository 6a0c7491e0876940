#!/usr/bin/env bash
# End to end: the real program under a virtual display is killed (SIGKILL: a crash, a power
# loss) at 60 % of a conversion of a 40 s 720p film. Nothing may be under the output's finished
# name then. The next start brings the row back from the job list, and 开始 continues it under
# its own name where the kill left it, taking less processor time than the killed start had
# taken: one output that decodes cleanly, lasts the whole input with all its pictures and no gap
# in its sound, no ".part" and no "_1" left.
# Usage: window_kill_continue.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/in"
cp "$build/bin/lingchuan-converter" "$work/bin/"
# Long enough that the conversion is surely under way when the kill comes, even under a
# sanitizer; short enough to convert whole afterwards.
clip "$work/in/clip.mp4" 40 1280x720
out="$work/home/凌川视频软件/输出"
# Nothing to open when the run ends; the Chinese window whatever the locale, so 开始 is where
# its caption puts it.
printf '[Options]\nAfter_Done=3\nThread_Count=1\nRestore_Jobs=1\nLanguage=zh_CN\n' \
  >"$work/bin/option.ini"

cat >"$work/run.sh" <<'SCRIPT'
#!/usr/bin/env bash
# run.sh WORK kill|finish [INPUT]: one start of the program; "kill" kills it once its output
# holds 24 s of the film, "finish" waits for the finished output and ends it with SIGTERM.
# Prints what happened and the processor time the program had taken (clock ticks).
set -u
work=$1 mode=$2
shift 2
unset QT_QPA_PLATFORM
export HOME="$work/home" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
out="$HOME/凌川视频软件/输出"
"$work/bin/lingchuan-converter" "$@" >>"$work/program.log" 2>&1 &
pid=$!
# The row is in the job list beside the program once it was added (a row holds no open file
# until 开始); a restored row is there from the start, and 开始 is clicked again below until the
# window takes it.
for _ in $(seq 1200); do
  grep -q "^InputFile=$work/in/" "$work/bin/joblist.ini" 2>/dev/null && break
  sleep 0.1
done
# The main window, not a progress box of the same title.
for _ in $(seq 300); do
  for w in $(xdotool search --name '凌川安卓手机格式转换器' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -eq 803 ] && break 2
  done
  sleep 0.1
done
[ "${WIDTH:-0}" -eq 803 ] || { echo "no window"; kill -9 $pid; exit 1; }
sleep 1
# 开始, clicked again while nothing is written (a click the window did not take yet is lost).
# A part left by the killed start does not count until it is written again.
left=$(stat -c %y "$out/clip.avi.part" 2>/dev/null || echo none)
for i in $(seq 1800); do
  if [ $((i % 50)) -eq 1 ] && [ ! -e "$out/clip.avi" ] &&
    [ "$(stat -c %y "$out/clip.avi.part" 2>/dev/null || echo none)" = "$left" ]; then
    xdotool mousemove --sync $((X + 217)) $((Y + 46)) click 1
  fi
  if [ "$mode" = kill ]; then
    # The ".part" can be read while it is written: the time of its latest picture (its times
    # start at 1 s).
    at=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 \
      "$out/clip.avi.part" 2>/dev/null | tail -n 1)
    if awk -v t="${at:-0}" 'BEGIN { exit !(t + 0 >= 25) }'; then
      cpu=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
      kill -9 $pid
      wait $pid 2>/dev/null
      echo "killed at $at s, cpu $cpu"
      exit 0
    fi
  elif [ -e "$out/clip.avi" ]; then
    sleep 1
    cpu=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    kill $pid
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    wait $pid
    echo "finished, status $?, cpu $cpu"
    exit 0
  fi
  sleep 0.1
done
echo "timed out"
kill -9 $pid
exit 1
SCRIPT
chmod +x "$work/run.sh"

first=$("$(dirname "$0")/with_display.sh" "$work/run.sh" "$work" kill "$work/in/clip.mp4") ||
  fail "first start: $first"
echo "first start: $first"
[ ! -e "$out/clip.avi" ] || fail "a killed conversion left a file under the finished name"
[ -s "$out/clip.avi.part" ] || fail "no partial output after the kill"
grep -q "InputFile=$work/in/clip.mp4" "$work/bin/joblist.ini" || fail "the row was not kept"

# The next start: no file on the command line, the row comes from the job list.
second=$("$(dirname "$0")/with_display.sh" "$work/run.sh" "$work" finish) ||
  fail "second start: $second"
echo "second start: $second"
[ "${second%, cpu *}" = "finished, status 143" ] || fail "the second start did not end by its SIGTERM"
# Started over, the second start would take more than the first had when it was killed at 60 %.
first_cpu=${first##*cpu } second_cpu=${second##*cpu }
[ "$second_cpu" -lt "$first_cpu" ] ||
  fail "the second start took $second_cpu ticks of processor time, the killed one $first_cpu"
found=$(ls -A "$out" | tr '\n' ' ')
[ "$found" = "clip.avi " ] || fail "the output folder holds: $found"
if [ -s "$out/clip.avi" ]; then
  errors=$(ffmpeg -nostdin -v error -i "$out/clip.avi" -f null - 2>&1 | head -n 5)
  [ -z "$errors" ] || fail "clip.avi does not decode cleanly: $errors"
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/clip.avi")
  awk -v d="$d" 'BEGIN { exit !(d + 0 >= 39.5) }' || fail "clip.avi lasts $d s of 40"
  # Every picture once: as many as the length at the output's rate, within one.
  facts=$(ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=nb_read_packets,avg_frame_rate -of default=nw=1 "$out/clip.avi")
  frames=$(sed -n 's/^nb_read_packets=//p' <<<"$facts")
  rate=$(sed -n 's/^avg_frame_rate=//p' <<<"$facts")
  awk -v n="$frames" -v r="$rate" -v d="$d" 'BEGIN { split(r, q, "/"); e = d * q[1] / q[2];
    exit !(n >= e - 1.5 && n <= e + 1.5) }' || fail "clip.avi has $frames pictures at $rate fps"
  # No silence but the encoder's own at the very start.
  gaps=$(ffmpeg -nostdin -v info -i "$out/clip.avi" -map 0:a:0 \
    -af silencedetect=noise=-50dB:duration=0.02 -f null - 2>&1 |
    grep -o 'silence_start: [0-9.]*' | awk '$2 > 0.1' || true)
  [ -z "$gaps" ] || fail "clip.avi's sound has gaps: $gaps"
fi
grep -q '^State=converted$' "$work/bin/joblist.ini" || fail "the row is not kept as converted"
if [ $status -ne 0 ]; then
  echo "--- program output"
  tail -n 40 "$work/program.log" || true
fi
exit $status
