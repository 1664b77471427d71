#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The keychain tests talk to a real Secret Service: run the suite on a private session bus.
dbus-run-session -- bash scripts/ctest-with-keyring.sh build
# Clipboard, file drag, share, menus and tray on a real GTK display of their own.
bash scripts/desktop-tests.sh build
# The text recognition bridge's tests again under AddressSanitizer, LeakSanitizer and UBSan:
# every allocation that crosses its C interface must be freed by its owner.
cmake -S . -B build/asan -G Ninja -DQUORIN_SANITIZE=ON -DQUORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$(nproc)" \
  --target vision_bridge_test vision_bridge_further_test vision_bridge_c_test apple_vision_test \
  quorin_ocr_test
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/vision_bridge/lsan.supp" \
  ctest --test-dir build/asan -R '^(VisionBridge|AppleVision|OcrService|vision_bridge_c)' \
  -j "$(nproc)" --output-on-failure
# The store, secrets, shell and pipeline tests again under ThreadSanitizer: their threads share
# the store, the secret caches, the runtime and the queues. Libraries built without it (the text
# engine's OpenMP pool, GLib) are named in scripts/tsan.supp.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE_THREAD=ON \
  -DQUORIN_BUILD_BENCHMARKS=OFF >/dev/null
tsan_tests=(src/sqlite/quorin_sqlite_test src/secrets/quorin_secrets_test src/shell/quorin_shell_test
  src/watchers/quorin_watchers_unit_test src/watchers/quorin_watchers_pipeline_test)
cmake --build build/tsan -j "$(nproc)" --target "${tsan_tests[@]##*/}"
for test in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    "build/tsan/$test" --gtest_brief=1
done
# Every parser of outside input under libFuzzer for a short while (scripts/fuzz.sh).
bash scripts/fuzz.sh 20
