# The sanitizer builds' test binaries as cases of this build's test run (label "sanitizer"), so
# that one CTest run covers them with the rest. scripts/test.sh builds them in build/asan and
# build/tsan (the same targets as listed here) before that run, and configures this build with
# QUORIN_SANITIZER_TESTS=ON.

# quorin_add_sanitizer_test(<name> <binary> ENVIRONMENT <VAR=value...> [ARGS <args...>])
function(quorin_add_sanitizer_test name binary)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT;ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${binary} ${ARG_ARGS})
  # A whole binary in one process: a longer limit than a single case's.
  set_tests_properties(${name} PROPERTIES LABELS sanitizer TIMEOUT 2400
    ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# The text recognition bridge's tests under AddressSanitizer, LeakSanitizer and UBSan: every
# allocation that crosses its C interface must be freed by its owner.
set(asan_dir ${CMAKE_BINARY_DIR}/asan)
set(asan_environment
  "ASAN_OPTIONS=detect_leaks=1"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/vision_bridge/lsan.supp")
foreach(binary IN ITEMS
    vision_bridge/vision_bridge_test vision_bridge/vision_bridge_further_test
    vision_bridge/apple_vision_test src/ocr/quorin_ocr_test)
  get_filename_component(name ${binary} NAME)
  quorin_add_sanitizer_test(asan.${name} ${asan_dir}/${binary}
    ENVIRONMENT ${asan_environment}
    ARGS --gtest_brief=1 --gtest_filter=VisionBridge*:AppleVision*:OcrService*)
endforeach()
quorin_add_sanitizer_test(asan.vision_bridge_c_interface ${asan_dir}/vision_bridge/vision_bridge_c_test
  ENVIRONMENT ${asan_environment})

# The store, secrets, shell and pipeline tests under ThreadSanitizer: their threads share the
# store, the secret caches, the runtime and the queues. Libraries built without it (the text
# engine's OpenMP pool, GLib) are named in scripts/tsan.supp.
foreach(binary IN ITEMS
    src/sqlite/quorin_sqlite_test src/secrets/quorin_secrets_test src/shell/quorin_shell_test
    src/watchers/quorin_watchers_unit_test src/watchers/quorin_watchers_pipeline_test)
  get_filename_component(name ${binary} NAME)
  quorin_add_sanitizer_test(tsan.${name} ${CMAKE_BINARY_DIR}/tsan/${binary}
    ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp"
    ARGS --gtest_brief=1)
endforeach()
