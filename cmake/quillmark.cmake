# Helpers shared by every library's CMakeLists.

# qm_library(<name> DEPS <targets...>)
# A static library from every .cpp beside the CMakeLists (tests/ excluded),
# included as "<name>/<file>.hpp" from the libs/ folder.
function(qm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  list(FILTER srcs EXCLUDE REGEX "/fuzz/")
  add_library(qm_${name} STATIC ${srcs})
  target_include_directories(qm_${name} PUBLIC ${QM_SOURCE_ROOT}/libs)
  target_link_libraries(qm_${name} PUBLIC ${ARG_DEPS})
  add_library(qm::${name} ALIAS qm_${name})
endfunction()

# qm_test_code_options(<target>)
# A test program's own files are compiled at -O1 rather than the build's -O2:
# they are template-heavy (GoogleTest, JSON) and their optimisation was half of
# every build's compile time, while the libraries they test, linked in from
# their own targets, keep the build's options. About a fifth less compile time
# for each test file.
function(qm_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# qm_tests(<name> LABEL <label> [GLOB <pattern>] DEPS <targets...>)
# One GoogleTest executable per library and label, <name>_<label>_tests, built
# from every tests/*_test.cpp (or GLOB) file; tests/support/*.cpp is linked in.
# ctest still runs each test case in a process of its own (gtest_discover_tests),
# so process-wide state set by one case never reaches another. One executable
# per folder rather than per file keeps the number of links (the slowest step
# of a build with debug information) small.
function(qm_tests name)
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;GLOB" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_GLOB)
    set(ARG_GLOB "tests/*_test.cpp")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLOB})
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(NOT tests)
    return()
  endif()
  set(target ${name}_${ARG_LABEL}_tests)
  add_executable(${target} ${tests} ${support})
  qm_test_code_options(${target})
  # Tests make and read repositories with libgit2 itself, linked as usual (the
  # libraries open it on first use).
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} PkgConfig::LIBGIT2 GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QM_SOURCE_ROOT="${QM_SOURCE_ROOT}"
    QM_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${name}."
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Fuzz builds (QM_BUILD_FUZZ, clang with libFuzzer): every target is built with
# coverage instrumentation and AddressSanitizer, so the libraries under test are
# seen by the fuzzer; `fuzz_all` builds every fuzz target.
if(QM_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QM_BUILD_FUZZ needs clang with libFuzzer (-DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
endif()

# qm_fuzz(<name> DEPS <targets...> [SOURCES <files...>] [INCLUDES <dirs...>]
#         [MAX_TIME <seconds>] [RUNS <n>])
# One libFuzzer executable per fuzz/*_fuzz.cpp (named <name>_<stem>), part of
# `fuzz_all`, and a ctest test <name>.<stem> labelled fuzz that runs it for a
# bounded time (MAX_TIME, default 20 s, and RUNS, default 1000000 inputs).
# SOURCES are compiled into each executable and INCLUDES added to its include
# path (both relative to the calling folder): for code that is no qm_library,
# such as a part of an application, so the fuzz build need not build the rest.
# Seeds come from fuzz/<x>_corpus/ for fuzz/<x>_fuzz.cpp when that folder
# exists (one file per input); what the fuzzer finds goes to a corpus folder in
# the build tree, never into the sources; a crashing input is written beside it
# as <stem>-crash-<hash>.
# Does nothing unless QM_BUILD_FUZZ is ON.
function(qm_fuzz name)
  if(NOT QM_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAX_TIME;RUNS" "DEPS;SOURCES;INCLUDES" ${ARGN})
  if(NOT ARG_MAX_TIME)
    set(ARG_MAX_TIME 20)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 1000000)
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzzers})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${name}_${stem})
    add_executable(${target} ${src} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address)
    add_dependencies(fuzz_all ${target})
    set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${stem})
    file(MAKE_DIRECTORY ${work_corpus})
    set(corpora ${work_corpus})
    string(REGEX REPLACE "_fuzz$" "_corpus" seeds ${stem})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${seeds})
      list(APPEND corpora ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${seeds})
    endif()
    add_test(NAME ${name}.${stem}
      COMMAND ${target} -max_total_time=${ARG_MAX_TIME} -runs=${ARG_RUNS} -rss_limit_mb=2048
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${stem}- ${corpora}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.${stem} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()
