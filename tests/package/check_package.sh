#!/usr/bin/env bash
# Packs a built tree into its Debian package, unpacks that into a throwaway root, and checks the
# installed layout, the package's dependencies, the desktop entry, the AppStream metadata, the
# manual pages, the copyright file and changelog, Debian's own checker (lintian: no error and no
# warning), and that both programs run from the unpacked tree and find their own files there.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Under a group-writable umask, which must not reach the package's modes.
if ! (umask 002 && cpack --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
version=$(dpkg-deb -f "$deb" Version)

depends=$(dpkg-deb -f "$deb" Depends)
for p in libavcodec libavformat libavutil libavfilter libavdevice libswscale libswresample \
  libqt6widgets6 libqt6dbus6 libsdl2-2.0-0 libopencore-amrnb0 libgif7; do
  grep -q "\b$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done
grep -q fonts-noto-cjk <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "fonts-noto-cjk not recommended"

root=$work/root
dpkg -x "$deb" "$root"
stray=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$stray" ] || fail "files outside /usr: $stray"
files=(
  bin/lingchuan-converter bin/lingchuan-cli
  share/lingchuan-converter/sounds/ring001.wav share/lingchuan-converter/docs/help.html
  share/applications/lingchuan-converter.desktop
  share/icons/hicolor/scalable/apps/lingchuan-converter.svg
  share/metainfo/org.lingchuan_converter.converter.metainfo.xml
  share/man/man1/lingchuan-converter.1.gz share/man/man1/lingchuan-cli.1.gz
  share/doc/lingchuan-converter/copyright share/doc/lingchuan-converter/changelog.gz
)
for n in 16 32 48 64 128 256; do
  files+=("share/icons/hicolor/${n}x$n/apps/lingchuan-converter.png")
done
for f in "${files[@]}"; do
  [ -f "$root/usr/$f" ] || fail "missing /usr/$f"
done
for n in 16 32 48 64 128 256; do
  f=$root/usr/share/icons/hicolor/${n}x$n/apps/lingchuan-converter.png
  [ -f "$f" ] || continue
  # PNG header: width and height as 32-bit big-endian numbers at bytes 16 and 20.
  size=$(od -An -tu1 -j16 -N8 "$f" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$size" = "${n}x$n" ] || fail "icon ${n}x$n is $size"
done
for p in lingchuan-converter lingchuan-cli; do
  [ -x "$root/usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
  readelf -d "$root/usr/bin/$p" | grep -q 'R.*PATH.*\$ORIGIN/LibAV' || fail "$p has no run path \$ORIGIN/LibAV"
done
desktop=$root/usr/share/applications/lingchuan-converter.desktop
desktop-file-validate "$desktop" || fail "desktop entry"

# Debian's checker, as a distribution's archive would run it. Info and pedantic tags are shown,
# errors and warnings fail.
if ! lint=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1); then
  fail "lintian reports errors or warnings"
fi
echo "lintian:${lint:+$'\n'$lint}"

# The changelog's latest entry is this version.
doc=$root/usr/share/doc/lingchuan-converter
if [ -f "$doc/changelog.gz" ]; then
  zcat "$doc/changelog.gz" >"$work/changelog"
  logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
  [ "$logged" = "$version" ] || fail "changelog's latest version is $logged, the package's $version"
fi

# AppStream: valid, and saying what the desktop entry and the package say.
meta=$root/usr/share/metainfo/org.lingchuan_converter.converter.metainfo.xml
if [ -f "$meta" ]; then
  # The project has no public web address yet, and an invented one would be a dead link in
  # software centres: the validator of Debian 13 warns of the missing homepage, and that warning
  # alone is taken as a note (older validators do not know it). Give the address in the metainfo
  # and the package's Homepage field once there is one, and drop this and the lintian override.
  validate() {
    local out
    out=$(appstreamcli "$@" --override=url-homepage-missing=info 2>&1) && return 0
    if grep -q "'url-homepage-missing' is not recognized" <<<"$out"; then
      appstreamcli "$@"
    else
      echo "$out"
      return 1
    fi
  }
  validate validate --no-net "$meta" || fail "AppStream metadata"
  # The installed tree: the launchable names a desktop entry that is there.
  validate validate-tree --no-net "$root" || fail "AppStream metadata in the installed tree"
  xml_values() { grep -oP "<$1>\K[^<]+(?=</${1%% *}>)" "$meta" | sort; }
  mime=$(grep -oP '^MimeType=\K.*' "$desktop" | tr ';' '\n' | grep . | sort)
  [ "$(xml_values mediatype)" = "$mime" ] ||
    fail "AppStream media types differ from the desktop entry's: $(diff <(xml_values mediatype) - <<<"$mime")"
  [ "$(xml_values binary)" = $'lingchuan-cli\nlingchuan-converter' ] ||
    fail "AppStream provides binaries $(xml_values binary | paste -sd,)"
  released=$(grep -m1 -oP '<release version="\K[^"]+' "$meta")
  [ "$released" = "$version" ] || fail "AppStream's latest release is $released, the package's $version"
fi

# The command-line tool runs from the unpacked tree.
cli=$root/usr/bin/lingchuan-cli
if help=$("$cli" --help 2>&1); then
  grep -qi usage <<<"$help" || fail "lingchuan-cli --help prints no usage"
else
  fail "lingchuan-cli --help failed: $help"
fi
if grep -q -- '--list' <<<"$help"; then
  if list=$("$cli" --list 2>&1); then
    lines=$(grep -c . <<<"$list")
    [ "$lines" -eq 131 ] || fail "lingchuan-cli --list printed $lines lines, not 131"
    head -1 <<<"$list" | grep -qP '^0\.0\tAndroid视频\t.+\(\*\.\w+\)$' ||
      fail "lingchuan-cli --list: unexpected first line: $(head -1 <<<"$list")"
  else
    fail "lingchuan-cli --list failed: $list"
  fi
fi

# The window program runs from the unpacked tree and knows it is installed: it finds its files
# under share/ and so keeps its settings in the user's folder, not beside itself, even for root.
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
"$root/usr/bin/lingchuan-converter" --version >"$work/version.log" 2>&1 ||
  fail "lingchuan-converter --version: $(cat "$work/version.log")"
home=$work/home
mkdir -p "$home"
HOME=$home XDG_CONFIG_HOME=$home/.config "$root/usr/bin/lingchuan-converter" >"$work/window.log" 2>&1 &
pid=$!
ini=$home/.config/lingchuan-converter/option.ini
for _ in $(seq 300); do
  [ -f "$ini" ] && grep -q Thread_Priority "$ini" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -f "$ini" ] || fail "the installed window wrote no $ini: $(cat "$work/window.log")"
[ ! -e "$root/usr/bin/option.ini" ] || fail "the installed window wrote option.ini beside itself"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=

# Manual pages: free of groff warnings, of this version, and describing every option that the
# program's --help lists.
converter_help=$("$root/usr/bin/lingchuan-converter" --help 2>&1) ||
  fail "lingchuan-converter --help failed: $converter_help"
help_options() { grep -oP '(?<![\w-])--?[a-z][a-z0-9-]*' <<<"$1" | sort -u; }
for p in lingchuan-converter lingchuan-cli; do
  page=$root/usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "$p(1) does not format: $warnings"
  [ -z "$warnings" ] || fail "$p(1): $warnings"
  source=$(zcat "$page")
  grep -qF ".TH ${p^^} 1 " <<<"${source//\\-/-}" || fail "$p(1) has no title line"
  grep -qF "\"lingchuan\\-converter $version\"" <<<"$source" || fail "$p(1) is not of version $version"
  [ "$p" = lingchuan-cli ] && text=$help || text=$converter_help
  options=$(help_options "$text")
  [ -n "$options" ] || fail "no options found in $p --help"
  for o in $options; do
    # In roff every hyphen of an option is written \-, and a font change (\fB) may come just
    # before it; a longer option does not count.
    grep -qP "(?:(?<=\\\\f[BIRP])|(?<![\w\\\\]))\Q${o//-/\\-}\E(?![\w\\\\])" <<<"$source" ||
      fail "$p(1) does not describe $o"
  done
done

[ $status -eq 0 ] && echo "package layout: ok"
exit $status
