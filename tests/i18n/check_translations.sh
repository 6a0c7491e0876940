#!/usr/bin/env bash
# The English translation is complete and current: brought up to date with the window's sources
# it must not change, and no text may be left untranslated. A new or changed text in the code
# fails here until `cmake --build BUILD --target update_translations` has added it and it has
# been translated in the .ts file.
# Usage: check_translations.sh LUPDATE TS_FILE SOURCE_FOLDER...
set -euo pipefail
lupdate=$1
ts=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/current.ts"
"$lupdate" -silent -locations none -no-obsolete "$@" -ts "$work/current.ts" >"$work/lupdate.log" 2>&1 ||
  { cat "$work/lupdate.log"; exit 1; }
status=0
if ! diff -u "$ts" "$work/current.ts"; then
  echo "$ts is not up to date with the sources"
  status=1
fi
# An unfinished entry, or one whose translation is empty.
if grep -n -B3 -e 'type="unfinished"' -e '<translation></translation>' "$work/current.ts"; then
  echo "untranslated texts in $ts"
  status=1
fi
# Chinese punctuation (full-width quotes, commas, colons, brackets) left in an English text.
if perl -CSD -0777 -ne '
  while (/<(translation|numerusform)\b[^>]*>(.*?)<\/\1>/sg) {
    my $t = $2;
    if ($t =~ /[\x{2018}-\x{201F}\x{3000}-\x{303F}\x{FF00}-\x{FFEF}]/) { print "$t\n"; $found = 1 }
  }
  END { exit($found ? 0 : 1) }' "$ts"; then
  echo "Chinese punctuation in English texts of $ts"
  status=1
fi
exit $status
