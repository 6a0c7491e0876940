#!/usr/bin/env bash
# Continuing a killed conversion: a 10-minute 720p film (made here once) through profile 0.4
# (H.264 and AAC in MP4) of lingchuan-cli. Each round, in turns: the whole conversion written
# straight (--no-resume), the whole conversion through its journal (the default: what writing a
# file that can be continued costs), and one killed at 60 % of the film and run again (what the
# second run costs, and so what continuing saved). Prints each run, the medians and the ratios
# to the straight conversion.
#
# Usage: bench/resume_bench.sh [RUNS]   (default 1; a round takes about ten minutes on 2 cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BUILD:-$root/build}
runs=${1:-1}
source "$root/bench/bench_lib.sh"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lingchuan-cli
cli=$build/bin/lingchuan-cli

media=$build/bench-media/resume
mkdir -p "$media"
film=$media/film_720p_10min.mp4
if [ ! -s "$film" ]; then
  echo "making $film (720p, 10 minutes)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=600" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" -ac 2 \
    -c:v libx264 -preset ultrafast -c:a aac -shortest "$film.tmp.mp4"
  mv "$film.tmp.mp4" "$film"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# killed: converts into $work/k until its progress passes 360 s of the film, then SIGKILL.
killed() {
  rm -rf "$work/k" && mkdir -p "$work/k"
  "$cli" -p 0.4 -o "$work/k" --json "$film" >"$work/k.json" 2>/dev/null &
  local pid=$!
  until grep -q '"position":\(3[6-9][0-9]\|[4-9][0-9][0-9]\)' "$work/k.json" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}

: >"$work/straight" && : >"$work/journal" && : >"$work/resumed"
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/o" && mkdir -p "$work/o"
  s=$(seconds "$cli" -p 0.4 -o "$work/o" --no-resume "$film")
  rm -rf "$work/o" && mkdir -p "$work/o"
  j=$(seconds "$cli" -p 0.4 -o "$work/o" "$film")
  killed
  r=$(seconds "$cli" -p 0.4 -o "$work/k" --json "$film")
  echo "run $i: straight $s, journal $j, second run after the kill $r (wall, processor s)"
  echo "$s" >>"$work/straight" && echo "$j" >>"$work/journal" && echo "$r" >>"$work/resumed"
done
for f in straight journal resumed; do
  wall=$(cut -d' ' -f1 "$work/$f" | median)
  cpu=$(cut -d' ' -f2 "$work/$f" | median)
  echo "$f: median wall $wall s, processor $cpu s"
  eval "${f}_wall=$wall ${f}_cpu=$cpu"
done
awk -v sw="$straight_wall" -v sc="$straight_cpu" -v jw="$journal_wall" -v jc="$journal_cpu" \
  -v rw="$resumed_wall" -v rc="$resumed_cpu" 'BEGIN {
  printf "journal / straight: wall %.3f, processor %.3f\n", jw / sw, jc / sc
  printf "second run after a kill at 60 %% / straight: wall %.3f, processor %.3f (saved %.0f s of %.0f)\n",
    rw / sw, rc / sc, sw - rw, sw }'
