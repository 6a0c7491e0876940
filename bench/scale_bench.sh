#!/usr/bin/env bash
# Thousands of files. Makes its inputs at run time (hard links of one two-second clip) and prints:
# - the window with 2000 and 10000 files (the load test ManyRowsHoldNoFilesAndRestoreAndStartAtOnce):
#   add time, longest event-loop delay, open files and threads before and after adding, peak
#   memory, job-list save time, restore time, 开始 to the first conversion, 停止 and 清空;
# - lingchuan-cli with 100, 10000 and 100000 inputs, -j 2 --json, to profile 0.4 (720p video) and
#   2.2 (sound): the time to its first finished output and its peak memory while it converts for
#   20 s more (then it is stopped with SIGTERM); the inputs must not add to what the conversions
#   take;
# - 60 two-second clips to profile 0.4: lingchuan-cli -j 2 against the ffmpeg tool with comparable
#   settings run two at a time, alternating, the median wall time of ROUNDS rounds and the ratio.
# Installs time from Debian when missing.
# Usage: bench/scale_bench.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BUILD:-$root/build}
rounds=${1:-3}

if ! [ -x /usr/bin/time ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends time
fi
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lingchuan-cli load_tests
cli=$build/bin/lingchuan-cli

media=$build/bench-media/scale
rm -rf "$media"
mkdir -p "$media"
clip=$media/clip.mp4
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k -shortest "$clip"

echo "== the window"
for n in 2000 10000; do
  SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen LC_SCALE_FILES=$n LC_LOAD_DELAY_BOUND_MS=100000 \
    "$build/tests/load_tests" --gtest_filter='*ManyRowsHoldNoFiles*' | grep '^scale:'
done

# links N: a folder of N hard links of the clip (a copy of it every 50000 links: file systems cap
# the links of one file); prints its path.
links() {
  local dir=$media/links_$1
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    local i source
    for i in $(seq -w 1 "$1"); do
      if [ $((10#$i % 50000)) -eq 1 ]; then
        source=$dir/.source_$i.mp4
        cp "$clip" "$source"
      fi
      ln "$source" "$dir/clip_$i.mp4"
    done
  fi
  echo "$dir"
}

echo
echo "== lingchuan-cli: first output, and peak memory while it converts"
for profile in 0.4 2.2; do
  for n in 100 10000 100000; do
    dir=$(links "$n")
    out=$media/cli_out
    rm -rf "$out"
    mkdir -p "$out"
    rm -f "$media/cli.json"
    start=$(date +%s.%N)
    "$cli" -p "$profile" -j 2 --json -o "$out" "$dir" >"$media/cli.json" 2>/dev/null &
    pid=$!
    until grep -q '"type":"file"' "$media/cli.json" 2>/dev/null; do sleep 0.01; done
    first=$(date +%s.%N)
    # VmHWM is the process's peak resident memory so far: read until the stop or its end.
    peak=0
    for _ in $(seq 40); do
      now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$now" ] || break
      peak=$now
      sleep 0.5
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    printf 'cli -p %s: %6d inputs: first output after %.2f s; peak memory %.1f MiB (%d files in its first 20 s)\n' \
      "$profile" "$n" "$(echo "$first - $start" | bc -l)" "$(echo "$peak / 1024" | bc -l)" \
      "$(find "$out" -type f | wc -l)"
  done
done

echo "== 60 two-second clips to profile 0.4, two at a time"
dir=$(links 60)
work=$media/short_out
ours=("$cli" -p 0.4 -j 2 --overwrite -o "$work" "$dir")
tool_two() {
  find "$dir" -name '*.mp4' -print0 | xargs -0 -P 2 -I{} sh -c 'ffmpeg -nostdin -hide_banner \
    -loglevel error -y -i "$1" -c:v libx264 -preset medium -b:v 1500k -s 1280x720 -r 30000/1001 \
    -c:a aac -b:a 128k -ar 48000 -ac 2 "$2/$(basename "$1" .mp4)_ff.mp4"' _ {} "$work"
}
# measure NAME COMMAND...: one run; appends its wall time to $media/NAME.times.
measure() {
  local name=$1
  shift
  rm -rf "$work"
  mkdir -p "$work"
  /usr/bin/time -f "%e" -o "$media/.time" "$@" >/dev/null 2>&1
  cat "$media/.time" >>"$media/$name.times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
export -f tool_two
export dir work
rm -f "$media"/*.times
for r in $(seq "$rounds"); do
  echo "round $r of $rounds"
  measure ours "${ours[@]}"
  measure ffmpeg bash -c tool_two
done
o=$(median <"$media/ours.times")
f=$(median <"$media/ffmpeg.times")
printf 'median wall of %d rounds: lingchuan-cli -j 2 %s s, ffmpeg two at a time %s s, ratio %.2f\n' \
  "$rounds" "$o" "$f" "$(echo "$o / $f" | bc -l)"
