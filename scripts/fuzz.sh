#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang (build/fuzz) and runs each for SECONDS (default 60),
# its growing corpus kept in build/fuzz-corpus/<target> and seeded from fuzz/corpus/<target>.
# Exits non-zero when any target finds a crash, a leak, a sanitizer report or a mismatch (the
# input is then in build/fuzz-findings/<target>/); prints each target's executions and coverage.
# QUORIN_FUZZ_TARGETS="a b" runs only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORIN_FUZZ=ON -DQUORIN_BUILD_TESTS=OFF -DQUORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target quorin_fuzzers

targets=(${QUORIN_FUZZ_TARGETS:-$(cd fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')})
failed=()
printf '%-22s %12s %8s %8s %s\n' target executions coverage features result
for name in "${targets[@]}"; do
  corpus="build/fuzz-corpus/$name"
  findings="build/fuzz-findings/$name"
  log="build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$findings" build/fuzz-logs
  status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -rss_limit_mb=2560 -timeout=20 -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$({ grep -o 'cov: [0-9]*' "$log" || true; } | tail -1 | cut -d' ' -f2)
  features=$({ grep -o 'ft: [0-9]*' "$log" || true; } | tail -1 | cut -d' ' -f2)
  result=ok
  if [ "$status" -ne 0 ] || grep -q 'ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\)\|runtime error:\|expectation failed' "$log"; then
    result="FAILED (exit $status; $log)"
    failed+=("$name")
  fi
  printf '%-22s %12s %8s %8s %s\n' "$name" "${executions:-?}" "${coverage:-?}" "${features:-?}" "$result"
done
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  for name in "${failed[@]}"; do
    grep -m1 -B2 -A25 'ERROR\|runtime error\|expectation failed' "build/fuzz-logs/$name.log" >&2 || true
  done
  exit 1
fi
