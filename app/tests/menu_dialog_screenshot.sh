#!/usr/bin/env bash
# Starts the real program with a remembered fixture, types keys to open a menu
# command's dialog and saves a screenshot of the screen for review.
# Arguments: program folder, x11_screenshot, x11_keys, fixture file, output PNG, keys...
# Needs a display (the test command runs it on a display of its own).
set -euo pipefail
bin=$1; shot=$2; keys=$3; fixture=$4; out=$5
shift 5
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$bin/plenvox" "$bin/res" "$work/"
[ -f "$bin/libkxtetmesh.so" ] && cp "$bin/libkxtetmesh.so" "$work/"
cp "$(dirname "$fixture")"/* "$work/" 2>/dev/null || true
printf 'lastFixture=%s\nupdateAutoCheck=0\n' "$work/$(basename "$fixture")" > "$work/plenvox.cfg"
GDK_BACKEND=x11 "$work/plenvox" &
pid=$!
for _ in $(seq 1 40); do
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || { echo "plenvox exited early"; exit 1; }
done
# The pointer over the window gives it the keyboard (no window manager here).
"$keys" move:400,300 "$@"
sleep 1.5
kill -0 "$pid" 2>/dev/null || { echo "plenvox exited early"; exit 1; }
mkdir -p "$(dirname "$out")"
"$shot" "$out"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "screenshot: $out"
