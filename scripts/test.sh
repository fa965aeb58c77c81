#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# GUI tests need a display: the whole run goes under xvfb-run with Mesa.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
# Software GL; keeps llvmpipe from spawning a thread per core in every test.
export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 GDK_BACKEND=x11
# The headless tests first, then the GUI tests: GUI tests started beside the heaviest
# solver tests can lose their display start-up to the load.
jobs=${PLENVOX_JOBS:-$(nproc)}
ctest --output-on-failure -j "$jobs" --timeout 900 -LE gui
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j "$jobs" --timeout 900 -L gui
