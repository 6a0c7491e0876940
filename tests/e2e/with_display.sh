#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, 1024x700, and gives its exit status. The
# server picks a free display number itself, so runs side by side (a parallel test suite, other
# users of the machine) never share or take over each other's display. The command starts only
# once the display answers; a server that reports a number and then takes no connection (seen
# now and then with several servers starting at once) is replaced by a new one. The server
# never resets: by default it does each time its last client leaves, and a program connecting
# during a reset (a slow start under a checker, with xdotool looking for its window meanwhile)
# is refused.
# Usage: with_display.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d)
server=
trap 'if [ -n "$server" ]; then kill $server 2>/dev/null; wait $server 2>/dev/null; fi; rm -rf "$dir"' EXIT

# Starts a server; true once it answers on the display it wrote to "$dir/display".
start_server() {
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp -noreset 3>"$dir/display" \
    2>"$dir/server.log" &
  server=$!
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 $server 2>/dev/null || return 1
    sleep 0.1
  done
  [ -s "$dir/display" ] || return 1
  for _ in $(seq 100); do
    DISPLAY=":$(head -n 1 "$dir/display")" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    kill -0 $server 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

for attempt in 1 2 3; do
  start_server && break
  echo "virtual display attempt $attempt failed: $(tr '\n' ' ' <"$dir/server.log")" >&2
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  server=
  [ $attempt -eq 3 ] && { echo "no virtual display" >&2; exit 1; }
done
status=0
DISPLAY=":$(head -n 1 "$dir/display")" "$@" || status=$?
exit $status
