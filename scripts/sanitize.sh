#!/usr/bin/env bash
# Builds and runs the test suite under sanitizers, with g++ (its ASan, UBSan and TSan):
#   scripts/sanitize.sh asan   the whole suite, corpus replays included, under ASan + UBSan,
#                              in build-asan/ (or $BUILD_DIR)
#   scripts/sanitize.sh tsan   the tests that run threads ($TSAN_LABELS, a ctest label
#                              expression) under TSan, in build-tsan/ (or $BUILD_DIR)
# Any report fails the run. Extra arguments go to cmake's configure step; $JOBS limits build and
# test parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case "$mode" in
  asan) sanitize=address,undefined ;;
  tsan) sanitize=thread ;;
  *)
    echo "usage: $0 asan|tsan [cmake arguments]" >&2
    exit 2
    ;;
esac
build=${BUILD_DIR:-$root/build-$mode}
jobs=${JOBS:-$(nproc)}
bash "$root/scripts/ensure-packages.sh" $(grep -v '^#' "$root/scripts/packages.txt")
# Benchmarks are left out: they take build time and test nothing.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQADDBOOK_SANITIZE=$sanitize \
  -DQADDBOOK_BUILD_TESTS=ON -DQADDBOOK_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
if [ "$mode" = tsan ]; then
  ctest --output-on-failure -j "$jobs" -L "${TSAN_LABELS:-platform|addressbook|registry|text|cache|loading|control|hosting|bridge|service|http|browser}"
else
  ctest --output-on-failure -j "$jobs"
fi
