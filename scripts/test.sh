#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite through CTest in one test
# session of its own (scripts/test-session.sh: an X display, a private session bus with a
# throw-away keyring, a throw-away home, a time limit) that holds every test of build/, those on
# the display (label "display"), on the keyring ("keychain") and the sanitizer builds' ones
# ("sanitizer") included; then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-includes.sh  # a folder includes no header of a folder after it
bash scripts/build.sh -DQUORIN_SANITIZER_TESTS=ON
# The sanitizer builds whose test binaries that run holds (cmake/SanitizerTests.cmake lists the
# same targets): the text recognition bridge under AddressSanitizer, LeakSanitizer and UBSan;
# the store, secrets, shell and pipeline under ThreadSanitizer.
cmake -S . -B build/asan -G Ninja -DQUORIN_SANITIZE=ON -DQUORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target vision_bridge_test vision_bridge_further_test vision_bridge_c_test apple_vision_test \
  quorin_ocr_test
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE_THREAD=ON \
  -DQUORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target quorin_sqlite_test quorin_secrets_test \
  quorin_shell_test quorin_watchers_unit_test quorin_watchers_pipeline_test
# Each case has its own limit (ctest's default of 600 s, or its TIMEOUT); the session has one
# for the whole run. The sanitizer cases go after the rest, in the same session: a text
# recognition slowed by a sanitizer must not also share the cores with the other tests, or its
# 20 s limit ends it.
bash scripts/test-session.sh --keyring --time-limit 7200 -- bash -c '
  ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -LE sanitizer &&
  ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -L sanitizer'
# Every parser of outside input under libFuzzer for a short while (scripts/fuzz.sh).
bash scripts/fuzz.sh 20
