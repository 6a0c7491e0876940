#!/usr/bin/env bash
# End to end: the real program under a virtual display gets three sample files on its command
# line, two of them of the same name; nothing may appear in the output folder before the 开始
# toolbar button is clicked, and after it exactly the three rows' outputs, each decoding whole.
# Usage: convert_in_window.sh BUILD_DIR MEDIA_DIR [SCREENSHOT.png]
set -euo pipefail
build=$1
media=$2
shot=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the program of its own, so its option.ini lands here and not in the build tree.
mkdir -p "$work/bin" "$work/home" "$work/in/a" "$work/in/b"
cp "$build/bin/lingchuan-converter" "$work/bin/"
out="$work/home/凌川视频软件/输出"
# Nothing to open when the run ends: the folder would be shown in a file manager. The Chinese
# window whatever the locale: the clicks below find 开始 where its caption puts it.
printf '[Options]\nAfter_Done=3\nLanguage=zh_CN\n' >"$work/bin/option.ini"
cp "$media/h264_aac_640x360.mp4" "$work/in/a/clip.mp4"
cp "$media/h264_aac_640x360.mp4" "$work/in/b/clip.mp4"

cat >"$work/run.sh" <<SCRIPT
#!/usr/bin/env bash
set -u
# A real X window whatever the suite set for the unit tests, and a UTF-8 locale so that
# xdotool matches the Chinese title.
unset QT_QPA_PLATFORM
export HOME="$work/home" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
"$work/bin/lingchuan-converter" "$work/in/a/clip.mp4" "$work/in/b/clip.mp4" \
  "$media/mpeg4_mp3_320x240.avi" >"$work/program.log" 2>&1 &
pid=\$!
# The window, once its rows are in (the title appears when it is shown).
for _ in \$(seq 300); do
  win=\$(xdotool search --name '凌川安卓手机格式转换器' 2>/dev/null | head -n 1) && [ -n "\$win" ] && break
  sleep 0.1
done
[ -n "\${win:-}" ] || { echo "no window"; kill \$pid; cat "$work/program.log"; exit 1; }
# The rows are in once the job list beside the program holds all three (a row holds no open
# file until 开始).
for _ in \$(seq 1200); do
  rows=\$(grep -c '^\\[Job\\]' "$work/bin/joblist.ini" 2>/dev/null || true)
  [ "\${rows:-0}" -ge 3 ] && break
  sleep 0.1
done
sleep 1
# Rows added, nothing converted: nothing may be in the output folder yet.
ls -A "$out" >"$work/before_start" 2>&1
# The main window, not the adding's progress box of the same title, which may still show.
for _ in \$(seq 100); do
  for w in \$(xdotool search --name '凌川安卓手机格式转换器' 2>/dev/null); do
    eval "\$(xdotool getwindowgeometry --shell "\$w")"
    [ "\$WIDTH" -eq 803 ] && break 2
  done
  sleep 0.1
done
# 开始 sits on the toolbar at a fixed place of the fixed-size window; clicked again while
# nothing is written (a click the window did not take yet is lost, one more is harmless).
shot_taken=0
for i in \$(seq 1200); do
  [ \$((i % 50)) -eq 1 ] && [ -z "\$(ls -A "$out" 2>/dev/null)" ] &&
    xdotool mousemove --sync \$((X + 217)) \$((Y + 46)) click 1
  if [ -n "$shot" ] && [ \$shot_taken -eq 0 ]; then
    import -window root "$shot" && shot_taken=1
  fi
  # Done when all three outputs read back whole (the trailer is written last).
  done_count=0
  for f in "$out"/*.avi; do
    [ -e "\$f" ] || continue
    d=\$(ffprobe -v error -show_entries format=duration -of csv=p=0 "\$f" 2>/dev/null || true)
    awk -v d="\$d" 'BEGIN { exit !(d + 0 >= 2.5) }' && done_count=\$((done_count + 1))
  done
  [ \$done_count -ge 3 ] && break
  sleep 0.1
done
sleep 1
# A desktop session ends programs with SIGTERM; the program must not swallow it.
kill \$pid 2>/dev/null
for _ in \$(seq 100); do kill -0 \$pid 2>/dev/null || exit 0; sleep 0.1; done
echo "the program ignored SIGTERM" >"$work/sigterm"
kill -9 \$pid
exit 0
SCRIPT
chmod +x "$work/run.sh"
status=0
"$(dirname "$0")/with_display.sh" "$work/run.sh" || status=$?
if [ -e "$work/sigterm" ]; then
  cat "$work/sigterm"
  status=1
fi
if [ -s "$work/before_start" ]; then
  echo "written before 开始: $(tr '\n' ' ' <"$work/before_start")"
  status=1
fi
# The rows' names: the two clips apart by "_1", and nothing else in the folder.
found=$(ls -A "$out" 2>/dev/null | sort | tr '\n' ' ')
if [ "$found" != "clip.avi clip_1.avi mpeg4_mp3_320x240.avi " ]; then
  echo "the output folder holds: $found"
  status=1
fi
for name in clip.avi clip_1.avi mpeg4_mp3_320x240.avi; do
  f="$out/$name"
  [ -s "$f" ] || continue
  streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f" | sort | tr '\n' ' ')
  if [ "$streams" != "audio video " ]; then
    echo "unexpected streams in $name: $streams"
    status=1
  fi
done
if [ $status -ne 0 ]; then
  echo "--- program output"
  tail -n 40 "$work/program.log" || true
  ls -la "$out" 2>/dev/null || true
fi
exit $status
