#!/usr/bin/env bash
# End to end: one window per settings folder. A second start of the real program hands its files
# to the window already open (the window gets the rows, the second process ends with 0 at once);
# a window killed with SIGKILL leaves its socket, which the next start takes over; two starts at
# the same moment give one window with both starts' files. Without a display (the rows are seen
# in the saved job list).
# Usage: second_start.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 $p 2>/dev/null || true; done; rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/in" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$build/bin/lingchuan-converter" "$work/bin/"
printf '[Options]\nAfter_Done=3\nLanguage=zh_CN\n' >"$work/bin/option.ini"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 "$work/in/f1.wav"
for i in 2 3 4 5 6; do cp "$work/in/f1.wav" "$work/in/f$i.wav"; done
list="$work/bin/joblist.ini"

source "$(dirname "$0")/e2e_lib.sh"
# The program with this test's home and runtime folder, without a display. Started in the
# background straight from here, so that $! is the program itself.
run=(env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
  QT_QPA_PLATFORM=offscreen "$work/bin/lingchuan-converter")
channel_up() { ls "$work/run/"*.socket >/dev/null 2>&1; }
saved() {
  for f in "$@"; do grep -q "^InputFile=$work/in/$f.wav$" "$list" 2>/dev/null || return 1; done
}
# A start that must hand its files over: ends with 0 within 30 s.
hand_over() {
  local s=0 start=$SECONDS
  timeout 30 "${run[@]}" "$@" >>"$work/second.log" 2>&1 || s=$?
  [ $s = 0 ] || fail "a second start with $* ended with $s"
  echo "  handed over $* in $((SECONDS - start)) s"
}

# The first window, and two later starts: with files, and with none (it only comes to the front).
"${run[@]}" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
wait_for 60 channel_up || fail "the first window made no channel"
[ "$(stat -c %a "$work/run/"*.socket)" = 600 ] || fail "the socket is not the user's alone"
hand_over "$work/in/f1.wav" "$work/in/f2.wav"
wait_for 60 saved f1 f2 || fail "the first window did not get f1 and f2"
hand_over
[ "$(pgrep -c -f "$work/bin/lingchuan-converter")" = 1 ] || fail "more than one program runs"

# Killed: its socket stays, and the next start takes the channel over.
kill -9 $first
wait $first 2>/dev/null || true
channel_up || fail "SIGKILL left no socket (the test needs one)"
"${run[@]}" "$work/in/f3.wav" >"$work/third.log" 2>&1 &
third=$!
pids+=($third)
wait_for 60 saved f1 f2 f3 || fail "the start after SIGKILL did not restore and add"
hand_over "$work/in/f4.wav"
wait_for 60 saved f1 f2 f3 f4 || fail "the start after SIGKILL took no files over"
# The last row added opens in the preview; the end waits until it is open.
sleep 1
end $third
[ $ended = 143 ] || fail "the window ended with $ended, not 143"
channel_up && fail "the socket outlived its window"

# Two starts at the same moment: one window, both files.
"${run[@]}" "$work/in/f5.wav" >"$work/x.log" 2>&1 &
x=$!
"${run[@]}" "$work/in/f6.wav" >"$work/y.log" 2>&1 &
y=$!
pids+=($x $y)
wait_for 60 saved f5 f6 || fail "two starts at once did not give one list with both files"
sleep 1
running=0
for p in $x $y; do kill -0 $p 2>/dev/null && running=$((running + 1)); done
[ $running = 1 ] || fail "$running windows run after two starts at once"
end $x
results=$ended
end $y
results="$results $ended"
[ "$results" = "0 143" ] || [ "$results" = "143 0" ] || fail "two starts at once ended with $results"

if [ $status -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "--- $log"
    tail -n 15 "$log"
  done
  cat "$list" 2>/dev/null | grep InputFile || true
  exit 1
fi
echo "second start: all cases passed"
