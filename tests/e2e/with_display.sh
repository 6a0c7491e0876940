#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, 1024x700, and gives its exit status. The
# server picks a free display number itself, so runs side by side (a parallel test suite, other
# users of the machine) never share or take over each other's display.
# Usage: with_display.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 300); do
  [ -s "$dir/display" ] && break
  kill -0 $server 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$dir/display" ] || { echo "no virtual display" >&2; exit 1; }
status=0
DISPLAY=":$(head -n 1 "$dir/display")" "$@" || status=$?
exit $status
