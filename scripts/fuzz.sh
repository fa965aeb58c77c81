#!/usr/bin/env bash
# Builds the fuzz drivers of the file readers with clang (libFuzzer, ASan, UBSan)
# into ./build-fuzz (or $PLENVOX_FUZZ_DIR), writes their seed corpus with the
# program's own writers and runs every driver for $1 seconds (default 60), up to
# $PLENVOX_JOBS at once. Needs clang: apt-get install clang. Not part of CI.
#   scripts/fuzz.sh [seconds] [driver ...]   drivers: stl obj step fixture project
#                                            settings material mesh_job mesh_result
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_FUZZ_DIR:-$root/build-fuzz}
jobs=${PLENVOX_JOBS:-4}
seconds=${1:-60}
shift || true
drivers=("$@")
[ ${#drivers[@]} -eq 0 ] && drivers=(stl obj step fixture project settings material mesh_job mesh_result)
command -v clang++ >/dev/null || { echo "clang++ not found: apt-get install clang" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPLENVOX_FUZZ=ON -DPLENVOX_BUILD_TESTS=OFF -DPLENVOX_BUILD_BENCH=OFF
nice cmake --build "$build" -j "$jobs" --target plenvox_fuzz_seeds $(printf 'fuzz_%s ' "${drivers[@]}")

seeds=$build/fuzz-seeds corpus=$build/fuzz-corpus logs=$build/fuzz-logs
rm -rf "$seeds"
mkdir -p "$corpus" "$logs"
ASAN_OPTIONS=detect_leaks=0 "$build/bin/plenvox_fuzz_seeds" "$seeds"
# Leak checks are off (process-long singletons of Open CASCADE and TBB); handle_segv=0
# lets the STEP reader child die of its own fault, as it does in the program.
export ASAN_OPTIONS=detect_leaks=0:handle_segv=0:suppressions=$root/scripts/asan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local d=$1
  mkdir -p "$corpus/$d"
  # -rss_limit_mb: a reader that holds far more than its input is a finding too.
  if nice "$build/bin/fuzz_$d" "$corpus/$d" "$seeds/$d" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$logs/$d-" >"$logs/$d.log" 2>&1; then
    echo "$d: clean, $(grep -Eo '#[0-9]+' "$logs/$d.log" | tail -1 | tr -d '#') runs"
  else
    echo "$d: FINDING, see $logs/$d.log"
    return 1
  fi
}
status=0
pids=()
for d in "${drivers[@]}"; do
  run "$d" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
