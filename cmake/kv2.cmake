# kv2_subsystem(NAME SOURCES... [LIBS ...]): a static library of the control that links only
# the subsystems below it (LIBS). Its symbols are hidden: the module exports its entry points
# only, and nothing of a subsystem leaks out of it.
function(kv2_subsystem name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${A_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kv2_test(NAME SOURCES... [LIBS ...] [LABELS ...]): a GoogleTest program registered with ctest.
# Label "threads" marks tests that the thread-sanitizer build runs.
find_package(GTest REQUIRED)
include(GoogleTest)
function(kv2_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # The thread-sanitizer build runs only the threaded tests, so it builds only those.
  if(KV2_TSAN_ONLY_THREADED AND NOT "threads" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_root.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/test_root.cpp PROPERTIES
    COMPILE_DEFINITIONS "KV2_TEST_ROOT=\"${PROJECT_BINARY_DIR}/test-root\"")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(properties ENVIRONMENT "KV2_TEST_BIN_DIR=${PROJECT_BINARY_DIR}")
  if(A_LABELS)
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kv2_fuzz(NAME SOURCES... LIBS ...): a libFuzzer target, built only with KV2_FUZZ (clang), with
# coverage feedback from the subsystem libraries it links, not only from the target.
# scripts/fuzz.sh runs it from its table of targets.
function(kv2_fuzz name)
  if(NOT KV2_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KV2_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(lib ${A_LIBS})
    if(lib MATCHES "^kv2_")
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()
