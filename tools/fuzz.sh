#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer (address and undefined-behaviour
# sanitizers on) and runs each for a bounded time from its committed corpus.
#   tools/fuzz.sh                 each target HAVERLOO_FUZZ_SECONDS seconds (default 10), as ./test does
#   tools/fuzz.sh 600 api_fuzz    one target ten minutes
# A crash fails the run and leaves its input in build/fuzz/crashes/; commit it to the target's corpus
# as a regression input once the fault is mended. New inputs the fuzzer finds stay in build/fuzz, so a
# run never changes the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${HAVERLOO_FUZZ_SECONDS:-10}}
only=${2:-}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DHAVERLOO_FUZZ=ON -DHAVERLOO_WINDOW_AUTO=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${HAVERLOO_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target fuzz_targets >&2
mkdir -p "$build/crashes"
failed=0
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s" >&2
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$name-" "$work" "$corpus" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FOUND A FAULT; its input is in $build/crashes/ (log: $build/$name.log)" >&2
    tail -40 "$build/$name.log" >&2
    failed=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$name.log" | tr '\n' ' ' >&2
    echo >&2
  fi
done
exit "$failed"
