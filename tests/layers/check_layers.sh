#!/usr/bin/env bash
# The layers point one way: a folder's sources include headers of its own folder and of the
# folders below it only, and its CMakeLists.txt links only those folders' targets.
# Usage: check_layers.sh SOURCE_ROOT
set -euo pipefail
root=${1:?source root}

# Each folder with the folders it may use, lowest first.
declare -A allowed=(
  [core]="core"
  [engine]="engine core"
  [probe]="probe core"
  [tasklist]="tasklist engine probe core"
  [catalog]="catalog engine core"
  [settings]="settings catalog engine core"
  [previewer]="previewer engine core"
  [player]="player probe core"
  [cli]="cli tasklist engine probe catalog core"
  [app]="app previewer player settings tasklist engine probe catalog core"
)
# The target each folder builds.
declare -A target=([core]=core [engine]=engine [probe]=probe [tasklist]=tasklist
  [catalog]=catalog [settings]=settings [previewer]=previewer [player]=player [cli]=lingchuan-cli [app]=app)

# Which folder owns each header.
declare -A owner=()
for d in "${!allowed[@]}"; do
  for h in "$root/$d"/*.h; do
    [ -e "$h" ] || continue
    owner[$(basename "$h")]=$d
  done
done

fail=0
for d in "${!allowed[@]}"; do
  ok=" ${allowed[$d]} "
  # file:line:#include "name.h" for every quoted include of the folder's sources.
  while IFS= read -r hit; do
    name=${hit#*\"}
    name=${name%%\"*}
    h=${owner[$(basename "$name")]:-}
    if [ -n "$h" ] && [[ $ok != *" $h "* ]]; then
      echo "${hit%%:#*}: $d includes $name of $h, a layer above or beside it" >&2
      fail=1
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$d"/*.cpp "$root/$d"/*.h \
    2>/dev/null | sed "s|^$root/||")
  # The project's targets named on the folder's link lines.
  links=$(sed -n '/target_link_libraries/,/)/p' "$root/$d/CMakeLists.txt")
  for other in "${!target[@]}"; do
    t=${target[$other]}
    [[ $ok == *" $other "* ]] && continue
    if grep -qE "(^|[[:space:](])$t([[:space:])]|$)" <<<"$links"; then
      echo "$d/CMakeLists.txt: $d links $t, a layer above or beside it" >&2
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "layers: every include and link points down"
exit $fail
