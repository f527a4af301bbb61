#!/usr/bin/env bash
# Runs fuzz targets and keeps what they find.
#   scripts/fuzz.sh TARGET|all SECONDS     e.g. scripts/fuzz.sh RegexpFuzzer 600
#                                          (several targets: joined with commas)
#   scripts/fuzz.sh list                   names the targets
# Builds the targets with clang 14 (-fsanitize=fuzzer,address,undefined, the library instrumented
# too) into build-fuzz/ (or $FUZZ_BUILD_DIR), runs each for SECONDS, then merges the inputs that
# reach new coverage into fuzz/corpus/TARGET/. Inputs that crash, leak or time out go to
# build-fuzz/artifacts/TARGET/ and the script exits 1. "all" runs $FUZZ_JOBS targets at a time (default
# 1). fuzz/TARGET.options may hold extra libFuzzer flags, one per line; fuzz/TARGET.dict a dictionary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

targets() {
  for f in "$root"/fuzz/*Fuzzer.cpp; do basename "$f" .cpp; done
}

if [ "${1:-}" = list ]; then
  targets
  exit 0
fi
if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET[,TARGET...]|all SECONDS   or   $0 list" >&2
  exit 2
fi
which=$1
seconds=$2
if [ "$which" = all ]; then
  mapfile -t chosen < <(targets)
else
  IFS=, read -r -a chosen <<<"$which"
  for name in "${chosen[@]}"; do
    [ -f "$root/fuzz/$name.cpp" ] || { echo "no fuzz target $name (see $0 list)" >&2; exit 2; }
  done
fi

bash "$root/scripts/ensure-packages.sh" $(grep -v '^#' "$root/scripts/packages.txt") clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQADDBOOK_BUILD_FUZZ=ON -DQADDBOOK_BUILD_TESTS=OFF -DQADDBOOK_BUILD_BENCH=OFF \
  -DQADDBOOK_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-6}" --target "${chosen[@]}"

# Runs one target; its log is build-fuzz/TARGET.log. Returns libFuzzer's exit code.
run_one() {
  local name=$1 bin="$build/fuzz/$1" corpus="$root/fuzz/corpus/$1" artifacts="$build/artifacts/$1"
  local work="$build/finds/$1" log="$build/$1.log"
  mkdir -p "$corpus" "$artifacts" "$work"
  local flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  if [ -f "$root/fuzz/$name.options" ]; then
    mapfile -t extra < <(grep -v '^#' "$root/fuzz/$name.options" | grep .)
    flags+=("${extra[@]}")
  fi
  [ -f "$root/fuzz/$name.dict" ] && flags+=(-dict="$root/fuzz/$name.dict")
  local rc=0
  # New inputs land in the work folder; the merge keeps only those that add coverage.
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" "${flags[@]}" "$work" "$corpus" >"$log" 2>&1 || rc=$?
  # The run's last status line (executions, coverage, speed), before the merge adds its own.
  local status
  status=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -1 || true)
  "$bin" -merge=1 "${flags[@]:1}" "$corpus" "$work" >>"$log" 2>&1 || true
  rm -rf "$work"
  echo "$name: ${status:-no status line, see $log} (exit $rc)"
  if [ $rc -ne 0 ]; then
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|.*check failed|artifact_prefix|Test unit written)' "$log" | head -10 || true
  fi
  return $rc
}

failed=0
running=0
for name in "${chosen[@]}"; do
  if [ $running -ge "$jobs" ]; then
    # The next target starts as soon as any running one ends.
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
