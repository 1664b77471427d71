# quorin_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest binary per folder; every TEST becomes its own CTest case. Labels: "display"
# (needs the test session's X display: scripts/test-session.sh), "keychain" (its keyring),
# "sanitizer" (a sanitizer build's binary, cmake/SanitizerTests.cmake), "e2e".
function(quorin_add_test)
  if(NOT QUORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(lock "")
  if("display" IN_LIST ARG_LABELS)
    # The cases on the session's display share its clipboard and pointer: one at a time.
    set(lock RESOURCE_LOCK quorin_display)
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ${lock})
endfunction()

# quorin_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
function(quorin_add_benchmark)
  if(NOT QUORIN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
