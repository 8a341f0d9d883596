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

# qm_tests(<name> LABEL <label> DEPS <targets...>)
# One GoogleTest executable per tests/*.cpp file (tests/*_gtk.cpp excluded unless
# LABEL is gtk), each test registered with ctest under the given label. A test
# file may hold its own helpers; tests/support/*.cpp is linked into every one.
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
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${name}_${stem})
    add_executable(${target} ${src} ${support})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      QM_SOURCE_ROOT="${QM_SOURCE_ROOT}"
      QM_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    gtest_discover_tests(${target}
      TEST_PREFIX "${name}."
      PROPERTIES LABELS ${ARG_LABEL}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
