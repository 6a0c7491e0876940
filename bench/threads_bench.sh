#!/usr/bin/env bash
# Times lingchuan-cli next to HandBrakeCLI and the ffmpeg tool, each with its default threads, on
# the same 20 s 1080p input with comparable settings (profile 0.4: H.264 1280x720 1500 kbit/s at
# 29.97 fps, AAC 128 kbit/s), the three run one after another in each round so that the load of
# the machine falls on all alike. Prints the median wall time, processor time and peak memory of
# each, and the ratios. Then four such files: ours at -j 2 against HandBrakeCLI one after another.
# Installs handbrake-cli and time from Debian when missing.
# Usage: bench/threads_bench.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BUILD:-$root/build}
rounds=${1:-5}

missing=()
for p in handbrake-cli time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lingchuan-cli
cli=$build/bin/lingchuan-cli

media=$build/bench-media/threads
work=$media/out
mkdir -p "$media" "$work"
if [ ! -s "$media/src_1080p_20s.mp4" ]; then
  echo "making the 20 s 1080p sample in $media"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -ac 2 \
    -c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -g 60 -c:a aac -b:a 192k -shortest \
    -f mp4 "$media/.tmp.mp4"
  mv -f "$media/.tmp.mp4" "$media/src_1080p_20s.mp4"
fi
src=$media/src_1080p_20s.mp4
four=()
for i in 1 2 3 4; do
  ln -sf "$src" "$media/four_$i.mp4"
  four+=("$media/four_$i.mp4")
done

ours=("$cli" -p 0.4 --overwrite -o "$work")
handbrake=(HandBrakeCLI -o "$work/hb.mp4" -e x264 -b 1500 -w 1280 -l 720 -r 29.97 --cfr -E av_aac
  -B 128 --encoder-preset medium -i)
tool=(ffmpeg -nostdin -hide_banner -loglevel error -y -i "$src" -c:v libx264 -preset medium
  -b:v 1500k -s 1280x720 -r 30000/1001 -c:a aac -b:a 128k -ar 48000 -ac 2 "$work/ff.mp4")
handbrake_four=(bash -c 'for f in "${@:2}"; do $1 "$f" || exit 1; done' -- "${handbrake[*]}"
  "${four[@]}")

# measure NAME COMMAND...: one run; appends "wall cpu peak_kib" to $media/NAME.times.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$media/.time" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$media/.time" >>"$media/$name.times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { awk -v c="$2" '{ print $c }' "$media/$1.times" | median; }

rm -f "$media"/*.times
for r in $(seq "$rounds"); do
  echo "round $r of $rounds"
  measure ours "${ours[@]}" "$src"
  measure handbrake "${handbrake[@]}" "$src"
  measure ffmpeg "${tool[@]}"
  measure ours_four "${ours[@]}" -j 2 "${four[@]}"
  measure handbrake_four "${handbrake_four[@]}"
done

echo
printf '%-16s %10s %10s %12s\n' "median of $rounds" "wall s" "cpu s" "peak MiB"
for n in ours handbrake ffmpeg ours_four handbrake_four; do
  printf '%-16s %10s %10s %12.0f\n' "$n" "$(column_median $n 1)" "$(column_median $n 2)" \
    "$(echo "$(column_median $n 3) / 1024" | bc -l)"
done
ratio() { echo "scale=3; $(column_median "$1" "$3") / $(column_median "$2" "$3")" | bc -l; }
echo
echo "one file, wall:   ours/HandBrakeCLI $(ratio ours handbrake 1)   ours/ffmpeg $(ratio ours ffmpeg 1)"
echo "one file, cpu:    ours/HandBrakeCLI $(ratio ours handbrake 2)   ours/ffmpeg $(ratio ours ffmpeg 2)"
echo "one file, memory: ours/ffmpeg $(ratio ours ffmpeg 3)"
echo "four files, wall: ours -j 2 / HandBrakeCLI one after another $(ratio ours_four handbrake_four 1)"
