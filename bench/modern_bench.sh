#!/usr/bin/env bash
# The efficient-codec profiles (category 11: H.265, AV1, VP9, Opus) through lingchuan-cli with
# their default choices, beside the ffmpeg tool with the same settings on the same input, one
# thread for decoding and filtering as the transcoder has. Runs are taken in turns so that both
# see the same load; prints the median wall and processor seconds, their ratios, the output
# sizes and the pictures' SSIM against the input.
#
# With --presets it measures instead what chose the encoders' speed settings: the ffmpeg tool
# alone at the catalog's 720p bit rate, for each x265 preset, SVT-AV1 preset and libvpx-vp9
# speed near the chosen one, beside x264 "medium" as the H.264 yardstick.
#
# Usage: bench/modern_bench.sh [RUNS]
#        bench/modern_bench.sh --presets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BUILD:-$root/build}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lingchuan-cli
cli=$build/bin/lingchuan-cli
# SVT-AV1 prints its settings unless told otherwise; lingchuan-cli tells it itself.
export SVT_LOG=1

media=$build/bench-media/modern
mkdir -p "$media"
# sample NAME SOURCE: 1280x720, 25 fps, 10 s, H.264 + AAC 48 kHz stereo.
sample() {
  local out=$media/$1
  [ -s "$out" ] && return 0
  echo "making $1 in $media"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "$2=size=1280x720:rate=25,format=yuv420p" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t 10 \
    -c:v libx264 -preset veryfast -b:v 8M -g 50 -c:a aac -b:a 192k \
    -f mp4 "$media/.tmp.$1"
  mv -f "$media/.tmp.$1" "$out"
}
sample mandelbrot_720p.mp4 mandelbrot
sample testsrc2_720p.mp4 testsrc2

out=$build/bench-out/modern
rm -rf "$out"
mkdir -p "$out"

source "$(dirname "$0")/bench_lib.sh"
# ssim FILE SOURCE: the pictures' SSIM against the source, or "-" for a file without pictures.
ssim() {
  if [ -z "$(ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 "$1")" ]; then
    echo -
    return
  fi
  ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi "[0:v][1:v]scale2ref[a][b];[a][b]ssim" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p'
}
tool() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i "$@"; }

if [ "${1:-}" = --presets ]; then
  printf '%-22s %-18s %8s %8s %10s %8s\n' source settings wall_s cpu_s bytes ssim
  for src in mandelbrot_720p.mp4 testsrc2_720p.mp4; do
    while read -r name args; do
      f=$out/$name.mkv
      # shellcheck disable=SC2086
      read -r wall cpu < <(seconds tool "$media/$src" -threads 1 -an $args -b:v 1000k "$f")
      printf '%-22s %-18s %8s %8s %10s %8s\n' "$src" "$name" "$wall" "$cpu" \
        "$(stat -c %s "$f")" "$(ssim "$f" "$media/$src")"
    done <<'EOF'
x264-medium -c:v libx264 -preset medium
x265-faster -c:v libx265 -preset faster -x265-params log-level=error
x265-fast -c:v libx265 -preset fast -x265-params log-level=error
x265-medium -c:v libx265 -preset medium -x265-params log-level=error
svtav1-12 -c:v libsvtav1 -preset 12
svtav1-10 -c:v libsvtav1 -preset 10
svtav1-8 -c:v libsvtav1 -preset 8
vp9-realtime-6 -c:v libvpx-vp9 -deadline realtime -cpu-used 6
vp9-good-5 -c:v libvpx-vp9 -deadline good -cpu-used 5
vp9-good-4 -c:v libvpx-vp9 -deadline good -cpu-used 4
EOF
  done
  exit 0
fi

runs=${1:-3}
input=$media/mandelbrot_720p.mp4
# Profile, output extension, and the ffmpeg tool's settings for its default choices.
profiles=(
  "11.0 .mp4 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -b:v 1500k -c:a aac -b:a 128k -ar 48000 -ac 2"
  "11.1 .mp4 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -s 1280x720 -b:v 1000k -c:a aac -b:a 128k -ar 48000 -ac 2"
  "11.2 .mov -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -b:v 1500k -c:a aac -b:a 128k -ar 48000 -ac 2"
  "11.3 .mkv -c:v libx265 -preset fast -x265-params log-level=error -b:v 1500k -c:a aac -b:a 128k -ar 48000 -ac 2"
  "11.4 .mp4 -c:v libsvtav1 -preset 10 -b:v 1200k -c:a aac -b:a 128k -ar 48000 -ac 2"
  "11.5 .webm -c:v libsvtav1 -preset 10 -b:v 1200k -c:a libopus -b:a 96k -ar 48000 -ac 2"
  "11.6 .webm -c:v libvpx-vp9 -deadline good -cpu-used 4 -b:v 1500k -c:a libopus -b:a 96k -ar 48000 -ac 2"
  "11.7 .opus -vn -c:a libopus -b:a 128k -ar 48000 -ac 2"
)
echo "lingchuan-cli and ffmpeg on $(basename "$input") (1280x720, 25 fps, 10 s), median of $runs"
printf '%-5s %9s %9s %7s %9s %9s %7s %9s %9s %7s %7s\n' profile cli_wall ff_wall ratio \
  cli_cpu ff_cpu ratio cli_bytes ff_bytes cli_ss ff_ss
for p in "${profiles[@]}"; do
  read -r id ext settings <<<"$p"
  ours_dir=$out/cli-$id
  theirs=$out/ffmpeg-$id$ext
  ow=() oc=() tw=() tc=()
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    read -r w c < <(seconds tool "$input" -threads 1 -filter_threads 1 $settings "$theirs")
    tw+=("$w") tc+=("$c")
    rm -rf "$ours_dir"
    mkdir -p "$ours_dir"
    read -r w c < <(seconds "$cli" -p "$id" -o "$ours_dir" "$input")
    ow+=("$w") oc+=("$c")
  done
  ours=$ours_dir/$(basename "$input" .mp4)$ext
  mw=$(printf '%s\n' "${ow[@]}" | median) fw=$(printf '%s\n' "${tw[@]}" | median)
  mc=$(printf '%s\n' "${oc[@]}" | median) fc=$(printf '%s\n' "${tc[@]}" | median)
  printf '%-5s %9s %9s %7.3f %9s %9s %7.3f %9s %9s %7s %7s\n' "$id" "$mw" "$fw" \
    "$(awk -v a="$mw" -v b="$fw" 'BEGIN { print a / b }')" "$mc" "$fc" \
    "$(awk -v a="$mc" -v b="$fc" 'BEGIN { print a / b }')" \
    "$(stat -c %s "$ours")" "$(stat -c %s "$theirs")" "$(ssim "$ours" "$input")" \
    "$(ssim "$theirs" "$input")"
done
