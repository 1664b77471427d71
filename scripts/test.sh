#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The keychain tests talk to a real Secret Service: run the suite on a private session bus.
dbus-run-session -- bash scripts/ctest-with-keyring.sh build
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
