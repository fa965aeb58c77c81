#!/usr/bin/env bash
# Builds the fuzz drivers of the file readers with clang (libFuzzer, ASan, UBSan)
# into ./build-fuzz (or $PLENVOX_FUZZ_DIR), writes their seed corpus with the
# program's own writers and runs every driver for $1 seconds (default 60), up to
# $PLENVOX_JOBS at once. Needs clang (scripts/install-deps.sh installs it). Not part of CI.
# A unit slower than its driver's timeout, or a driver past its memory limit, is a
# finding like a crash. Each driver's temporary files go to a folder of its own,
# removed when it ends.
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
command -v clang++ >/dev/null || { echo "clang++ not found: run scripts/install-deps.sh" >&2; exit 2; }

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

# Seconds one unit may take, and megabytes the driver may hold (ASan's shadow
# included). STEP meshes at the program's deflection under the import's triangle
# budget (about 1 GB in a Release build); the other readers are far lighter.
timeout_of() { case $1 in step) echo 60 ;; *) echo 10 ;; esac; }
rss_of() { case $1 in step) echo 3072 ;; *) echo 1024 ;; esac; }

run() {
  local d=$1 tmp=$build/fuzz-tmp/$1
  rm -rf "$tmp"
  mkdir -p "$corpus/$d" "$tmp"
  local ok=0
  # Units over half the timeout are reported ("Slowest unit"): a finding as well.
  TMPDIR=$tmp nice "$build/bin/fuzz_$d" "$corpus/$d" "$seeds/$d" -max_total_time="$seconds" \
      -timeout="$(timeout_of "$d")" -report_slow_units=$(( $(timeout_of "$d") / 2 )) \
      -rss_limit_mb="$(rss_of "$d")" -malloc_limit_mb="$(rss_of "$d")" \
      -max_len=65536 -artifact_prefix="$logs/$d-" >"$logs/$d.log" 2>&1 || ok=$?
  rm -rf "$tmp"
  local slow
  slow=$(grep -Eo 'Slowest unit: [0-9]+ s' "$logs/$d.log" | tail -1 | grep -Eo '[0-9]+' || true)
  if [ $ok -eq 0 ] && [ -z "$slow" ]; then
    echo "$d: clean, $(grep -Eo '#[0-9]+' "$logs/$d.log" | tail -1 | tr -d '#') runs"
  elif [ $ok -eq 0 ]; then
    echo "$d: FINDING (slow unit: $slow s), see $logs/$d.log"
    return 1
  else
    local kind=crash
    grep -q 'ERROR: libFuzzer: timeout' "$logs/$d.log" && kind="slow unit (over $(timeout_of "$d") s)"
    grep -q 'ERROR: libFuzzer: out-of-memory' "$logs/$d.log" && kind="large unit (over $(rss_of "$d") MB)"
    echo "$d: FINDING ($kind), see $logs/$d.log"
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
