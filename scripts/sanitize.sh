#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan (or $PLENVOX_ASAN_DIR) and runs the unit tests; any sanitizer report
# fails its test. Not part of CI's default run: it takes several times a Release build.
#   PLENVOX_JOBS=N         parallel build and test jobs (default 4)
#   PLENVOX_SANITIZE_GUI=1 also run the GUI tests (under Xvfb)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_ASAN_DIR:-$root/build-asan}
jobs=${PLENVOX_JOBS:-4}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLENVOX_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" "$@"
nice cmake --build "$build" -j "$jobs"

# handle_segv=0: the crash-classification tests kill children with SIGSEGV on
# purpose, and ASan would turn that signal into an ordinary exit. Leak checks are
# off: Open CASCADE and TBB keep process-long singletons that LSan lists as leaks.
# asan.supp names the third-party libraries whose own new/free pairs ASan flags.
export ASAN_OPTIONS=${ASAN_OPTIONS:-handle_segv=0:detect_leaks=0:suppressions=$root/scripts/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 GDK_BACKEND=x11 OMP_WAIT_POLICY=passive
cd "$build"
if [ "${PLENVOX_SANITIZE_GUI:-0}" = 1 ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 1800
else
  ctest --output-on-failure -j "$jobs" --timeout 1800 -LE gui
fi
