#!/usr/bin/env bash
# Builds the fuzz drivers of the file readers with clang (libFuzzer, ASan, UBSan)
# into ./build-fuzz (or $PLENVOX_FUZZ_DIR), writes their seed corpus with the
# program's own writers and runs every driver for $1 seconds (default 60), up to
# $PLENVOX_JOBS at once. Needs clang (scripts/install-deps.sh installs it). Not part of CI.
#   scripts/fuzz.sh [seconds] [driver ...]   drivers: stl obj step fixture project
#                                            settings material mesh_job mesh_result fill_job fill_result
# A crash, a unit over its time limit, one slower than its slow-unit limit and one
# that takes more memory than its limit are all findings: the script names each and
# fails. Limits per driver (STEP meshes at the program's deflection under the import's
# triangle budget, far heavier than the other readers); these override them all:
#   PLENVOX_FUZZ_TIMEOUT=S  seconds one input may take (STEP 60, others 10)
#   PLENVOX_FUZZ_SLOW=S     seconds past which an input counts as slow (STEP 30, others 5)
#   PLENVOX_FUZZ_RSS_MB=M   memory of a driver and of its reader child, ASan's
#                           shadow included (STEP 3072, others 1024)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_FUZZ_DIR:-$root/build-fuzz}
jobs=${PLENVOX_JOBS:-4}
seconds=${1:-60}
shift || true
drivers=("$@")
[ ${#drivers[@]} -eq 0 ] && drivers=(stl obj step fixture project settings material mesh_job mesh_result fill_job fill_result)
command -v clang++ >/dev/null || { echo "clang++ not found: run scripts/install-deps.sh" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPLENVOX_FUZZ=ON -DPLENVOX_BUILD_TESTS=OFF -DPLENVOX_BUILD_BENCH=OFF
nice cmake --build "$build" -j "$jobs" --target plenvox_fuzz_seeds $(printf 'fuzz_%s ' "${drivers[@]}")

seeds=$build/fuzz-seeds corpus=$build/fuzz-corpus logs=$build/fuzz-logs tmp=$build/fuzz-tmp
rm -rf "$seeds" "$tmp"
mkdir -p "$corpus" "$logs" "$tmp"
trap 'rm -rf "$tmp"' EXIT
ASAN_OPTIONS=detect_leaks=0 "$build/bin/plenvox_fuzz_seeds" "$seeds"
# Leak checks are off (process-long singletons of Open CASCADE and TBB); handle_segv=0
# lets the STEP reader child die of its own fault, as it does in the program.
export ASAN_OPTIONS=detect_leaks=0:handle_segv=0:suppressions=$root/scripts/asan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

limit() {  # limit <step value> <other value> <override>
  if [ -n "$3" ]; then echo "$3"; elif [ "$d" = step ]; then echo "$1"; else echo "$2"; fi
}

run() {
  local d=$1 rc=0 found=()
  local timeout slow rss
  timeout=$(limit 60 10 "${PLENVOX_FUZZ_TIMEOUT:-}")
  slow=$(limit 30 5 "${PLENVOX_FUZZ_SLOW:-}")
  rss=$(limit 3072 1024 "${PLENVOX_FUZZ_RSS_MB:-}")
  mkdir -p "$corpus/$d" "$tmp/$d"
  # Artifacts of an earlier run stay, out of the way of this run's.
  mkdir -p "$logs/earlier"
  for a in "$logs/$d"-*; do [ -e "$a" ] && mv -f "$a" "$logs/earlier/"; done
  # Each driver in a session of its own, so that a reader child it leaves busy when
  # a limit stops it can be ended with it; TMPDIR keeps its files in one folder.
  PLENVOX_FUZZ_RSS_MB=$rss TMPDIR=$tmp/$d nice setsid "$build/bin/fuzz_$d" "$corpus/$d" "$seeds/$d" \
    -max_total_time="$seconds" -timeout="$timeout" -report_slow_units="$slow" -rss_limit_mb="$rss" -malloc_limit_mb="$rss" \
    -max_len=65536 -artifact_prefix="$logs/$d-" >"$logs/$d.log" 2>&1 &
  local pid=$!
  wait "$pid" || rc=$?
  kill -KILL -- "-$pid" 2>/dev/null || true
  rm -rf "${tmp:?}/$d"
  for a in "$logs/$d"-*; do [ -e "$a" ] && found+=("$(basename "$a")"); done
  local slowest
  slowest=$(grep -Eo 'Slowest unit: [0-9]+ s' "$logs/$d.log" | tail -1 | grep -Eo '[0-9]+' || true)
  if [ "$rc" -eq 0 ] && [ ${#found[@]} -eq 0 ]; then
    local runs peak
    runs=$(grep -Eo '#[0-9]+' "$logs/$d.log" | tail -1 | tr -d '#' || true)
    peak=$(grep -Eo 'rss: [0-9]+Mb' "$logs/$d.log" | tail -1 | grep -Eo '[0-9]+' || true)
    echo "$d: clean, $runs runs, $peak MB (limits ${timeout} s, slow ${slow} s, ${rss} MB)"
    return 0
  fi
  echo "$d: FINDING (exit $rc${slowest:+, slowest unit ${slowest} s}), see $logs/$d.log"
  for a in "${found[@]}"; do
    case $a in
      "$d-slow-unit-"*) echo "  slow unit (over ${slow} s): $logs/$a" ;;
      "$d-timeout-"*) echo "  unit over the ${timeout} s limit: $logs/$a" ;;
      "$d-oom-"*) echo "  unit over ${rss} MB: $logs/$a" ;;
      *) echo "  $logs/$a" ;;
    esac
  done
  grep -E '^==[0-9]*== ?ERROR|runtime error|out-of-memory|ALARM' "$logs/$d.log" | head -3 | sed 's/^/  /'
  return 1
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
