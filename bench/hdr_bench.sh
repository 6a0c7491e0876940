#!/usr/bin/env bash
# HDR to SDR at a smaller size: a 4K HLG phone clip (HEVC 10-bit, 6 s, made here once) through
# profile 0.4 (H.264 1280x720) of lingchuan-cli, beside the ffmpeg tool doing the same: scale
# down in 10 bits first, then tone-map (zscale to linear light, tonemap hable, zscale to BT.709)
# at 1280x720, with the profile's encoder settings. Runs are taken in turns so that both see the
# same load; prints each run, the median wall and processor seconds, their ratios, and the PSNR
# of our picture against the tool's.
#
# Usage: bench/hdr_bench.sh [RUNS]   (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BUILD:-$root/build}
runs=${1:-3}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lingchuan-cli
cli=$build/bin/lingchuan-cli
filters=$(ffmpeg -hide_banner -filters 2>/dev/null)
grep -q ' zscale ' <<<"$filters" || {
  echo "this ffmpeg has no zscale filter: the tool's chain cannot be built" >&2
  exit 1
}

media=$build/bench-media/hdr
mkdir -p "$media"
clip=$media/hlg_4k.mp4
if [ ! -s "$clip" ]; then
  echo "making $clip (4K HLG HEVC 10-bit, 6 s; takes a while)"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=6,hue=s=0.5" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=6" -ac 2 \
    -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -b:v 40M \
    -x265-params log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc \
    -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1 \
    -c:a aac -b:a 192k -shortest "$media/.tmp.hlg_4k.mp4"
  mv -f "$media/.tmp.hlg_4k.mp4" "$clip"
fi

out=$build/bench-out/hdr
rm -rf "$out"
mkdir -p "$out"

# The tool's chain: the same steps as ours, in the same order.
chain="scale=1280:720:flags=bicubic,format=yuv420p10le"
chain+=",zscale=tin=arib-std-b67:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100:m=bt2020nc:p=bt2020:r=tv"
chain+=",format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0"
chain+=",zscale=t=bt709:m=bt709:p=bt709:r=tv,format=yuv420p"
tool() {
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -vf "$chain" \
    -c:v libx264 -b:v 1500k -r 30000/1001 -c:a aac -b:a 128k -ar 48000 -ac 2 "$out/tool.mp4"
}
ours() {
  rm -rf "$out/ours"
  "$cli" -p 0.4 -o "$out/ours" "$clip"
}

source "$(dirname "$0")/bench_lib.sh"

: >"$out/ours.times"
: >"$out/tool.times"
for ((i = 1; i <= runs; i++)); do
  # Alternate which goes first.
  if ((i % 2)); then order="ours tool"; else order="tool ours"; fi
  for who in $order; do
    read -r wall cpu < <(seconds "$who")
    echo "$wall $cpu" >>"$out/$who.times"
    printf 'run %d %-5s wall %6ss cpu %6ss\n' "$i" "$who" "$wall" "$cpu"
  done
done

ow=$(cut -d' ' -f1 "$out/ours.times" | median)
oc=$(cut -d' ' -f2 "$out/ours.times" | median)
tw=$(cut -d' ' -f1 "$out/tool.times" | median)
tc=$(cut -d' ' -f2 "$out/tool.times" | median)
psnr=$(ffmpeg -nostdin -hide_banner -i "$out/ours/hlg_4k.mp4" -i "$out/tool.mp4" \
  -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p')
printf '\nmedians of %d runs: ours wall %ss cpu %ss; tool wall %ss cpu %ss\n' "$runs" "$ow" "$oc" \
  "$tw" "$tc"
awk -v ow="$ow" -v tw="$tw" -v oc="$oc" -v tc="$tc" \
  'BEGIN { printf "ratio ours/tool: wall %.2fx, cpu %.2fx\n", ow / tw, oc / tc }'
echo "PSNR of our picture against the tool's: ${psnr:-?} dB"
