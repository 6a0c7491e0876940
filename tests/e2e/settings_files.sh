#!/usr/bin/env bash
# End to end: the real program and its two files of settings, option.ini and joblist.ini.
# - A full disk under the settings folder (a 64 KiB tmpfs in a mount namespace of its own, so
#   that nothing stays mounted): both files stay whole with their old contents, the failure is
#   reported, and once there is room the next change saves.
# - A restore of a long job list ended by SIGTERM (exit 143) or by 取消 leaves the file byte for
#   byte as it was.
# - A joblist.ini that is a FIFO, a link to /dev/zero or 300 MiB is refused at once, and kept.
# Exits 77 (skipped) when the full disk cannot be made here and everything else passed.
# Usage: settings_files.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/in" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$build/bin/lingchuan-converter" "$work/bin/"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 "$work/in/one.wav"
for name in two three four; do cp "$work/in/one.wav" "$work/in/$name.wav"; done

source "$(dirname "$0")/e2e_lib.sh"
# The environment of the program: this test's home, runtime folder, no display. Programs are
# started in the background straight from here, so that $! is the program itself.
run=(env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen)

bin="$work/bin"
printf '[Options]\nAfter_Done=3\nLanguage=zh_CN\n' >"$bin/option.ini"

# --- A long job list, made by the program itself: one row, then copied with names of their own.
"${run[@]}" "$bin/lingchuan-converter" "$work/in/one.wav" >"$work/first.log" 2>&1 &
pid=$!
wait_for 60 grep -q "InputFile=$work/in/one.wav" "$bin/joblist.ini" || fail "the first row was not saved"
# The row added opens in the preview; the end waits until it is open.
sleep 1
end $pid
[ $ended = 143 ] || fail "the first start ended with $ended"
# Rows come back from their saved columns, over a hundred thousand a second: the list fills
# 60 of the 64 MiB the program reads, so that a signal or 取消 finds the restore under way and
# its progress box, shown after half a second, up for a while.
row_bytes=$(awk '/^\[Job\]/ { injob = 1 } /^\[End\]/ { injob = 0 } injob { n += length($0) + 1 }
  END { print n }' "$bin/joblist.ini")
# Each copy's output name gains up to "_123456".
rows=$((60 * 1024 * 1024 / (row_bytes + 7)))
awk -v rows=$rows '
  /^\[Job\]/ { injob = 1 }
  /^\[End\]/ {
    injob = 0
    for (i = 1; i <= rows; i++)
      printf "%s%s_%d%s\n%s", before, stem, i, ext, after
  }
  injob && /^OutputFile=/ {
    stem = $0
    sub(/\.[a-z0-9]+$/, "", stem)
    ext = substr($0, length(stem) + 1)
    out = 1
    next
  }
  injob { if (out) after = after $0 "\n"; else before = before $0 "\n"; next }
  /^Count=/ { print "Count=" rows; next }
  { print }' "$bin/joblist.ini" >"$work/long.ini"
[ "$(grep -c '^\[Job\]' "$work/long.ini")" = $rows ] || fail "the long list has no $rows rows"

# --- SIGTERM while the list is restored.
cp "$work/long.ini" "$bin/joblist.ini"
"${run[@]}" "$bin/lingchuan-converter" >"$work/restore_term.log" 2>&1 &
pid=$!
# The restore begins once the whole file has been read.
size=$(stat -c %s "$work/long.ini")
read_whole() {
  [ "$(awk '/^rchar:/ { print $2 }' "/proc/$pid/io" 2>/dev/null || echo 0)" -ge "$size" ]
}
wait_for 60 read_whole || fail "the restore did not begin"
end $pid
result=$ended
[ "$result" = 143 ] || fail "SIGTERM during the restore ended with $result, not 143"
grep -q "restoring cancelled" "$work/restore_term.log" ||
  fail "the restore had ended before the signal (make the list longer)"
cmp -s "$work/long.ini" "$bin/joblist.ini" || fail "SIGTERM during the restore changed the job list"

# --- 取消 while the list is restored (the dialog needs a display).
cp "$work/long.ini" "$bin/joblist.ini"
cat >"$work/cancel.sh" <<SCRIPT
#!/usr/bin/env bash
set -u
unset QT_QPA_PLATFORM
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
"$bin/lingchuan-converter" >"$work/restore_cancel.log" 2>&1 &
pid=\$!
# The progress box: a shown window of the program's title that is not the 803 pixels wide main
# window (nor one of the toolkit's own tiny helper windows). The program is held still (SIGSTOP)
# while the box is looked for and clicked, so that a fast restore cannot end in between; the
# click waits in its queue and is read at the next turn once it runs on.
find_box() {
  for w in \$(xdotool search --onlyvisible --name '凌川安卓手机格式转换器' 2>/dev/null); do
    eval "\$(xdotool getwindowgeometry --shell "\$w")"
    if [ "\$WIDTH" -gt 100 ] && [ "\$WIDTH" -ne 803 ]; then box=\$w; return 0; fi
  done
  return 1
}
box=
for _ in \$(seq 1200); do
  kill -STOP \$pid
  find_box && break
  kill -CONT \$pid
  sleep 0.05
done
[ -n "\$box" ] || { echo "no progress box"; kill -9 \$pid; exit 1; }
# 取消 sits at the lower right of the box; Escape as well, should the click miss.
[ -n "\${SHOT:-}" ] && import -window root "\$SHOT"
xdotool mousemove --sync \$((X + WIDTH - 45)) \$((Y + HEIGHT - 22)) click 1
kill -CONT \$pid
for _ in \$(seq 30); do grep -q "restoring cancelled" "$work/restore_cancel.log" && break; sleep 0.1; done
grep -q "restoring cancelled" "$work/restore_cancel.log" || xdotool key Escape
for _ in \$(seq 600); do grep -q "restoring cancelled" "$work/restore_cancel.log" && break; sleep 0.1; done
cp "$bin/joblist.ini" "$work/after_cancel.ini"
kill -TERM \$pid
wait \$pid
echo "status=\$?" >"$work/cancel.result"
SCRIPT
chmod +x "$work/cancel.sh"
"$here/with_display.sh" "$work/cancel.sh" || fail "the cancel run failed"
grep -q "restoring cancelled" "$work/restore_cancel.log" || fail "取消 did not end the restore"
grep -q "status=143" "$work/cancel.result" || fail "the cancelled window did not end with 143"
cmp -s "$work/long.ini" "$work/after_cancel.ini" || fail "取消 changed the job list"
cmp -s "$work/long.ini" "$bin/joblist.ini" || fail "closing after 取消 changed the job list"

# --- Job lists that are no files: refused at once, and left as they are.
for kind in fifo device huge; do
  rm -f "$bin/joblist.ini"
  case $kind in
  fifo) mkfifo "$bin/joblist.ini" ;;
  device) ln -s /dev/zero "$bin/joblist.ini" ;;
  huge) truncate -s 300M "$bin/joblist.ini" ;;
  esac
  before=$(stat -c '%i %F %s' "$bin/joblist.ini")
  start=$SECONDS
  "${run[@]}" "$bin/lingchuan-converter" >"$work/$kind.log" 2>&1 &
  pid=$!
  wait_for 20 grep -q ": not read" "$work/$kind.log" || fail "$kind: not refused"
  took=$((SECONDS - start))
  [ $took -le 10 ] || fail "$kind: the window took $took s to read its list"
  end $pid
result=$ended
  [ "$result" = 143 ] || fail "$kind: ended with $result"
  [ "$(stat -c '%i %F %s' "$bin/joblist.ini")" = "$before" ] || fail "$kind: the file was changed"
  echo "$kind: $(grep -o 'Job list .*: not read' "$work/$kind.log" | head -n 1) (${took} s)"
done
rm -f "$bin/joblist.ini"

# --- A full disk under the settings folder, in a mount namespace of its own. The program is laid
# out as installed, so that its settings go to the configuration folder on the small disk.
mkdir -p "$work/prefix/bin" "$work/prefix/share/lingchuan-converter" "$work/config/lingchuan-converter"
cp "$build/bin/lingchuan-converter" "$work/prefix/bin/"
cat >"$work/full.sh" <<SCRIPT
#!/usr/bin/env bash
set -u
$(declare -f wait_for settled end fail)
$(declare -p run)
work="$work"
status=0
conf="\$work/config/lingchuan-converter"
prog="\$work/prefix/bin/lingchuan-converter"
mount -t tmpfs -o size=64k tmpfs "\$conf" 2>/dev/null || exit 77
printf '[Options]\nAfter_Done=3\nLanguage=zh_CN\n' >"\$conf/option.ini"
"\${run[@]}" "\$prog" "\$work/in/one.wav" >"\$work/full_a.log" 2>&1 &
a=\$!
wait_for 60 grep -q "InputFile=\$work/in/one.wav" "\$conf/joblist.ini" || fail "no first row"
wait_for 20 bash -c "ls '\$work/run/'*.socket >/dev/null 2>&1" || fail "no channel"
settled 30 "\$conf/joblist.ini" || fail "the first row's list kept changing"
cp "\$conf/option.ini" "\$conf/joblist.ini" "\$work/"
dd if=/dev/zero of="\$conf/fill" bs=4k 2>/dev/null
# A second start hands a file over: the window cannot save its list.
"\${run[@]}" "\$prog" "\$work/in/two.wav" >>"\$work/full_b.log" 2>&1 || fail "the second start failed"
wait_for 30 grep -q "Job list not saved: \$conf/joblist.ini: No space left on device" "\$work/full_a.log" ||
  fail "the failed save of the job list is not reported"
cmp -s "\$work/joblist.ini" "\$conf/joblist.ini" || fail "the job list changed on a full disk"
# Room again: the next change saves the whole list.
rm "\$conf/fill"
"\${run[@]}" "\$prog" "\$work/in/three.wav" >>"\$work/full_b.log" 2>&1 || fail "the third start failed"
wait_for 30 grep -q "InputFile=\$work/in/three.wav" "\$conf/joblist.ini" || fail "not saved with room again"
for f in one two three; do
  grep -q "InputFile=\$work/in/\$f.wav" "\$conf/joblist.ini" || fail "\$f.wav is not in the saved list"
done
settled 30 "\$conf/joblist.ini" || fail "the list kept changing"
cp "\$conf/joblist.ini" "\$work/"
# Full again when the window closes and writes its settings.
dd if=/dev/zero of="\$conf/fill" bs=4k 2>/dev/null
end \$a
[ \$ended = 143 ] || fail "the window ended with \$ended"
grep -q "Settings not saved: \$conf/option.ini: No space left on device" "\$work/full_a.log" ||
  fail "the failed write of option.ini is not reported"
cmp -s "\$work/option.ini" "\$conf/option.ini" || fail "option.ini changed on a full disk"
cmp -s "\$work/joblist.ini" "\$conf/joblist.ini" || fail "the job list changed on a full disk"
rm "\$conf/fill"
[ "\$(ls -A "\$conf" | tr '\n' ' ')" = "joblist.ini option.ini " ] || fail "left beside: \$(ls -A "\$conf")"
# The next start reads both and writes its settings.
inode=\$(stat -c %i "\$conf/option.ini")
"\${run[@]}" "\$prog" >"\$work/full_c.log" 2>&1 &
c=\$!
wait_for 60 bash -c "ls '\$work/run/'*.socket >/dev/null 2>&1" || fail "the next start has no channel"
sleep 1
end \$c
[ \$ended = 143 ] || fail "the next start ended with \$ended"
[ "\$(stat -c %i "\$conf/option.ini")" != "\$inode" ] || fail "option.ini was not written with room again"
grep -q '^OutPath=' "\$conf/option.ini" || fail "option.ini lost its output folder"
exit \$status
SCRIPT
chmod +x "$work/full.sh"
full=0
unshare -m "$work/full.sh" || full=$?
if [ $full = 77 ]; then
  echo "full disk: skipped, a tmpfs cannot be mounted here"
elif [ $full != 0 ]; then
  fail "the full disk run"
fi
if [ $status -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "--- $log"
    tail -n 15 "$log"
  done
  exit 1
fi
[ $full = 77 ] && exit 77
echo "settings files: all cases passed"
