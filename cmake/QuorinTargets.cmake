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

# quorin_headers(<target> <prefix> [<folder>])
# The headers of the folder (default: the current one), included as "<prefix>/name.h", reach the
# target and what links it, and nothing else: the target's include root in the build tree holds
# one link, <prefix>, to the folder. An include root shared by every folder would let any file
# reach any header, whatever its target links.
function(quorin_headers target prefix)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include-roots/${prefix})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
