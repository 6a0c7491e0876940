#!/usr/bin/env bash
# Makes files whose timestamps are broken the way real ones are: an Ogg whose Vorbis track
# starts with thousands of empty packets timed before zero, a Windows Media file with a
# second-long gap between its packets, a Windows Media stream that states 1000 pictures a
# second and no average, a screen recording whose last picture is held 1.5 s, a Matroska film
# whose AAC timestamps step back, and a 12 fps QuickTime Apple Video (rpza) clip whose last
# picture is held a second. Each lasts, as a player shows it, what the test table says.
# Usage: make_timestamps.sh OUTDIR MEDIA_TOOL
# Idempotent: a file already there is kept; a stamp remakes everything when this script or the
# tool changes.
set -euo pipefail
out=${1:?usage: make_timestamps.sh OUTDIR MEDIA_TOOL}
tool=${2:?usage: make_timestamps.sh OUTDIR MEDIA_TOOL}
stamp=$(cat "${BASH_SOURCE[0]}" "$tool" | md5sum | cut -c1-32)
mkdir -p "$out"
cd "$out"
if [ "$(cat .stamp 2>/dev/null)" != "$stamp" ]; then
  find . -mindepth 1 -delete
  echo "$stamp" >.stamp
fi

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# retimed NAME "EDIT..." ENCODE...: a clean file made by ffmpeg, then remuxed with the edits of
# the media tool (see its usage) into NAME.
retimed() {
  local name=$1 edits=$2
  shift 2
  [ -s "$name" ] && return 0
  local clean=".clean.$name"
  ff "$@" "$clean"
  # shellcheck disable=SC2086 # the edits are words
  "$tool" retime "$clean" ".tmp.$name" $edits
  mv -f ".tmp.$name" "$name"
  rm -f "$clean"
}
picture() { echo "testsrc2=size=$1:rate=$2:duration=$3"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$2"; }

# 8 s of Vorbis behind 3000 empty packets timed from -94 s.
retimed empty_vorbis.ogg "empty:3000:-94" -f lavfi -i "$(tone 44100 8)" -c:a libvorbis
# 3.4 s of WMV2 and WMA with the packets from 2 s on a second later: 4.4 s.
retimed gap.wmv "gap:2:1" -f lavfi -i "$(picture 320x240 30 3.4)" -f lavfi -i "$(tone 44100 3.4)" \
  -c:v wmv2 -b:v 500k -c:a wmav2 -b:a 64k
# 4 s of 30 fps pictures, each up to 12 ms late, timed in milliseconds: the demuxer states
# 1000 fps and no average.
if [ ! -s tick1000.wmv ]; then
  ff -f lavfi -i "$(picture 320x240 30 4)" -f lavfi -i "$(tone 44100 4)" \
    -vf "settb=1/1000,setpts='PTS+floor(12*random(0))'" -fps_mode passthrough \
    -enc_time_base 1/1000 -c:v wmv2 -b:v 500k -c:a wmav2 -b:a 64k .tmp.tick1000.wmv
  mv -f .tmp.tick1000.wmv tick1000.wmv
fi
# A screen recording: 3.5 s of pictures, the last shown until 5 s, with 5 s of sound.
retimed held.mp4 "hold:1.5333333" -f lavfi -i "$(picture 640x360 30 3.5)" \
  -f lavfi -i "$(tone 48000 5)" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac
# A 6 s film with 10 s of AAC whose timestamps go back 4 s at 4 s: the sound from 8 s on
# follows the film from 4 s.
retimed stepback.mkv "back:4:4" -f lavfi -i "$(picture 320x240 25 6)" \
  -f lavfi -i "$(tone 48000 10)" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac
# 48 pictures at 12 fps, the last shown for a second: 5 s. The rpza encoder of some library
# versions fails on some sizes; QuickTime RLE has the same shape of file.
if [ ! -s rpza12.mov ]; then
  ff -f lavfi -i "$(picture 320x240 12 4)" -c:v rpza -pix_fmt rgb555le .clean.rpza12.mov ||
    ff -f lavfi -i "$(picture 320x240 12 4)" -c:v qtrle .clean.rpza12.mov
  "$tool" retime .clean.rpza12.mov .tmp.rpza12.mov hold:1.0833333
  mv -f .tmp.rpza12.mov rpza12.mov
  rm -f .clean.rpza12.mov
fi
