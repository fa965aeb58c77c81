#!/usr/bin/env bash
# Starts the real program from a copy of its folder (optionally with a remembered
# fixture file as fourth argument), waits for the main window and saves a screenshot for review.
# Needs a display (the test command runs CTest under xvfb-run).
set -euo pipefail
bin=$1; shot=$2; out=$3
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$bin/plenvox" "$bin/res" "$work/"
[ -f "$bin/libkxtetmesh.so" ] && cp "$bin/libkxtetmesh.so" "$work/"
# A remembered fixture file, when the test names one, is copied beside the program.
if [ -n "${4:-}" ]; then
  cp "$(dirname "$4")"/* "$work/" 2>/dev/null || true
  printf 'lastFixture=%s\n' "$work/$(basename "$4")" > "$work/plenvox.cfg"
fi
GDK_BACKEND=x11 "$work/plenvox" &
pid=$!
# The window is up once the screen stops being empty; give it a few seconds.
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || { echo "plenvox exited early"; exit 1; }
done
mkdir -p "$(dirname "$out")"
"$shot" "$out"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "screenshot: $out"
