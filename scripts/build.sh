#!/usr/bin/env bash
# Configures and builds Plenvox in Release into ./build (or $PLENVOX_BUILD_DIR),
# with $PLENVOX_JOBS parallel jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "${PLENVOX_JOBS:-$(nproc)}"
