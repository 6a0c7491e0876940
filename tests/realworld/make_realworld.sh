#!/usr/bin/env bash
# Makes the files people really bring, small and short: rotated phone clips, 10-bit HDR HEVC,
# full-range 4:2:2 MJPEG, 4:4:4 H.264, a vertical clip, an interlaced PAL recording, a disc rip
# with DVD subtitles and 5.1 AC-3, an SVCD picture of non-square pixels, a TS whose picture size
# changes, an odd-sized clip, and music with cover art and tags (on the file or on the stream).
# Each rotated or turned clip has an upright reference beside it (NAME.upright.mp4) that shows
# what a device must display.
# Usage: make_realworld.sh OUTDIR MEDIA_TOOL
# Idempotent: a file already there is kept; a stamp remakes everything when this script or the
# tool changes.
set -euo pipefail
out=${1:?usage: make_realworld.sh OUTDIR MEDIA_TOOL}
tool=${2:?usage: make_realworld.sh OUTDIR MEDIA_TOOL}
stamp=$(cat "${BASH_SOURCE[0]}" "$tool" | md5sum | cut -c1-32)
mkdir -p "$out"
cd "$out"
if [ "$(cat .stamp 2>/dev/null)" != "$stamp" ]; then
  find . -mindepth 1 -delete
  echo "$stamp" >.stamp
fi

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# make NAME ARGS...: runs ffmpeg into a temporary name (same extension), renamed when complete.
make() {
  local name=$1
  shift
  [ -s "$name" ] && return 0
  local tmp=".tmp.${name}"
  ff "$@" "$tmp"
  mv -f "$tmp" "$name"
}
# Two boxes that make every turn and mirror image of a picture look unlike the picture.
marks="drawbox=x=0:y=0:w=iw/2:h=ih/6:color=white:t=fill"
marks+=",drawbox=x=iw*2/3:y=ih/3:w=iw/3:h=ih/4:color=black:t=fill"
# turned NAME UPRIGHT_FILTER STORED_FILTER DEGREES [mirror] ENCODE...: an upright reference
# and the clip a phone stores, whose display matrix turns it back upright.
turned() {
  local name=$1 upright=$2 stored=$3 degrees=$4 mirror=$5
  shift 5
  [ -s "$name.mp4" ] && return 0
  make "$name.upright.mp4" -f lavfi -i "testsrc2=size=640x360:rate=30:duration=1,$upright,$marks" \
    -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p
  make ".$name.stored.mp4" -i "$name.upright.mp4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -vf "$stored" "$@" \
    -c:a aac -ac 2 -shortest
  "$tool" rotate ".$name.stored.mp4" ".tmp.$name.mp4" "$degrees" $mirror
  mv -f ".tmp.$name.mp4" "$name.mp4"
  rm -f ".$name.stored.mp4"
}
h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p)

# Phone clips. Recorded upright (portrait): stored landscape, flagged 90 or 270; upside down:
# flagged 180; a front camera: flagged 90 and mirrored; a matrix that is no quarter turn.
turned rot90 transpose=clock transpose=cclock 90 "" "${h264[@]}"
turned rot270 transpose=clock transpose=clock 270 "" "${h264[@]}"
turned rot180 null hflip,vflip 180 "" "${h264[@]}"
turned rot90mirror transpose=clock hflip,transpose=cclock 90 mirror "${h264[@]}"
turned rot30 null null 30 "" "${h264[@]}"
# 10-bit HEVC HLG from a phone, flagged 270.
turned hlg270 transpose=clock,hue=s=0.5 transpose=clock 270 "" -pix_fmt yuv420p10le -c:v libx265 \
  -preset ultrafast -x265-params log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc \
  -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1

# A 10-bit HEVC PQ film, 2.39:1, and one whose colour tags are partly missing. HDR pictures hold
# mild colours, which BT.709 shows more saturated than BT.2020 numbers read unconverted.
make pq.mkv -f lavfi -i "testsrc2=size=640x268:rate=24:duration=1,hue=s=0.5" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:master-display="G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)":max-cll=1000,400 \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -c:a aac -shortest
make pq_partial.mkv -f lavfi -i "testsrc2=size=640x268:rate=24:duration=1,hue=s=0.5" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 -c:a aac -shortest \
  -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=error:transfer=smpte2084 \
  -color_trc smpte2084
# A camera clip: MJPEG 4:2:2 full range with PCM sound.
make mjpeg422.avi -f lavfi -i "testsrc2=size=640x480:rate=30:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -pix_fmt yuvj422p -c:v mjpeg -q:v 3 -c:a pcm_s16le -shortest
# A screen recording: H.264 4:4:4.
make screen444.mp4 -f lavfi -i "testsrc2=size=640x360:rate=30:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv444p -c:a aac -shortest
# A vertical clip without any rotation flag.
make vertical.mp4 -f lavfi -i "testsrc2=size=1080x1920:rate=30:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  "${h264[@]}" -c:a aac -shortest
# An interlaced PAL TV recording: MPEG-2, top field first, fields from 50 pictures a second.
make interlaced.mpg -f lavfi -i "testsrc2=size=720x576:rate=50:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -ac 2 \
  -vf "tinterlace=mode=interleave_top,setfield=tff" -c:v mpeg2video -b:v 6M -flags +ildct+ilme \
  -top 1 -c:a mp2 -b:a 192k -aspect 16:9 -shortest
# A disc rip: H.264, 5.1 AC-3 and DVD subtitles in Matroska.
if [ ! -s dvdsub.mkv ]; then
  make .dvdsub.base.mkv -f lavfi -i "testsrc2=size=720x576:rate=25:duration=2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
    "${h264[@]}" -aspect 16:9 -c:a ac3 -ac 6 -b:a 384k -shortest
  "$tool" dvdsub .dvdsub.base.mkv .tmp.dvdsub.mkv
  mv -f .tmp.dvdsub.mkv dvdsub.mkv
  rm -f .dvdsub.base.mkv
fi
# A TS recording whose picture size changes half-way.
if [ ! -s sizechange.ts ]; then
  make .part1.ts -f lavfi -i "testsrc2=size=640x360:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
    "${h264[@]}" -c:a aac -shortest
  make .part2.ts -f lavfi -i "testsrc2=size=480x270:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
    "${h264[@]}" -c:a aac -shortest -output_ts_offset 1
  cat .part1.ts .part2.ts >.tmp.sizechange.ts
  mv -f .tmp.sizechange.ts sizechange.ts
  rm -f .part1.ts .part2.ts
fi
# An SVCD recording: 480x576 stored, 8:5 pixels, 4:3 on screen (taller than wide as stored).
make svcd.mpg -f lavfi -i "testsrc2=size=480x576:rate=25:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -ac 2 \
  -c:v mpeg2video -b:v 2M -aspect 4:3 -c:a mp2 -b:a 224k -shortest
# A screen capture without sound.
make silent.mp4 -f lavfi -i "testsrc2=size=640x360:rate=30:duration=1" "${h264[@]}"
# A 16:9 clip of odd height.
make odd405.mp4 -f lavfi -i "testsrc2=size=720x405:rate=25:duration=1" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -c:v mpeg4 -q:v 4 -c:a aac -shortest

# Music with cover art and tags.
make .cover.jpg -f lavfi -i "testsrc2=size=300x300" -frames:v 1 -q:v 3
tags=(-metadata title="Real Song" -metadata artist="Some Artist" -metadata album="An Album"
  -metadata track=3 -metadata date=2019 -metadata genre=Pop -metadata comment="A comment")
make cover.mp3 -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -i .cover.jpg \
  -map 0:a -map 1:v -ac 2 -c:a libmp3lame -b:a 128k -c:v copy -disposition:v attached_pic \
  -metadata:s:v comment="Cover (front)" -id3v2_version 3 "${tags[@]}"
make cover.flac -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -i .cover.jpg \
  -map 0:a -map 1:v -ac 2 -c:a flac -c:v copy -disposition:v attached_pic \
  -metadata:s:v comment="Cover (front)" "${tags[@]}"
# Ogg Vorbis and Opus keep their tags on the sound stream, and the cover in a comment; a
# sound-only WebM keeps them as track tags.
cover64=$("$tool" pictureblock .cover.jpg)
make tags.ogg -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -c:a libvorbis \
  "${tags[@]}" -metadata METADATA_BLOCK_PICTURE="$cover64"
make tags.opus -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -ac 2 -c:a libopus \
  "${tags[@]}" -metadata METADATA_BLOCK_PICTURE="$cover64"
make tags.webm -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -ac 2 -c:a libopus \
  -metadata:s:a title="Real Song" -metadata:s:a artist="Some Artist" -metadata:s:a album="An Album" \
  -metadata:s:a PART_NUMBER=3 -metadata:s:a DATE_RELEASED=2019 -metadata:s:a genre=Pop
# A WAV from a sound editor: cue points with names, and tags in a LIST chunk.
[ -s cue.wav ] || { "$tool" cuewav .tmp.cue.wav && mv -f .tmp.cue.wav cue.wav; }
# Cover art that few players read: a BMP picture.
make cover_bmp.mp3 -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -i .cover.jpg \
  -map 0:a -map 1:v -ac 2 -c:a libmp3lame -b:a 128k -c:v bmp -disposition:v attached_pic \
  -id3v2_version 3 "${tags[@]}"
