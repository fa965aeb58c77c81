#!/usr/bin/env bash
# Runs one command on a virtual X display of its own (Xvfb with Mesa), so GUI
# tests running in parallel never share windows, focus or pointer grabs.
# Xvfb picks a free display number itself (-displayfd): no race between tests.
# A test binary that cannot reach its display exits 75 before running anything;
# on a loaded machine a server can fail that way, so a fresh one is tried.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi
rc=1
for attempt in 1 2 3; do
  numfile=$(mktemp)
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$numfile" 2>/dev/null &
  server=$!
  for _ in $(seq 1 200); do
    [ -s "$numfile" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  display=$(tr -d '[:space:]' < "$numfile")
  rm -f "$numfile"
  if [ -z "$display" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    echo "with-own-display: Xvfb did not start (attempt $attempt)" >&2
    rc=1
    continue
  fi
  DISPLAY=":$display" GDK_BACKEND=x11 "$@"
  rc=$?
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  [ "$rc" -eq 75 ] || break
  echo "with-own-display: the display could not be reached (attempt $attempt)" >&2
done
exit $rc
