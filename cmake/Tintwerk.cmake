# Shared build helpers: compiler cache, warning flags, library and test declarations.

# A compiler cache outside the tree (ccache's own directory, ~/.cache/ccache by default) lets
# every clone and build tree on a machine reuse compiled objects; paths under the source tree
# are hashed relative to it so another clone hits the same entries. An empty cache only costs
# the first build its misses.
option(TINTWERK_CCACHE "Compile through ccache when it is installed" ON)
if(TINTWERK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TINTWERK_CCACHE_PROGRAM ccache)
  if(TINTWERK_CCACHE_PROGRAM)
    set(_tw_ccache ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${TINTWERK_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_tw_ccache})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_tw_ccache})
  endif()
endif()

if(EMSCRIPTEN)
  # The toolchain only searches its own sysroot, and /usr/include must not reach em++ (glibc
  # headers would shadow libc++'s); expose just the header-only JSON library through a link.
  set(_tw_json_inc ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_tw_json_inc})
  file(CREATE_LINK /usr/include/nlohmann ${_tw_json_inc}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_tw_json_inc})
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()

if(EMSCRIPTEN)
  # Exceptions are used by the JSON library and the tests; keep them catchable.
  add_compile_options(-fexceptions)
  add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)
else()
  find_package(Threads REQUIRED)
endif()

# Unity builds compile a target's sources in batches, so the heavy shared headers (the JSON
# library, GoogleTest, the document model) are parsed and their templates instantiated once per
# batch instead of once per file. Each source still stands alone: names at file scope (also in
# anonymous namespaces) must not clash between the files of one target. Set the option OFF in a
# tree of your own to compile file by file.
option(TINTWERK_UNITY "Compile targets in unity batches" ON)
set(TINTWERK_UNITY_LIBRARY_BATCH 6 CACHE STRING "Sources per unity batch in a library")
set(TINTWERK_UNITY_TEST_BATCH 10 CACHE STRING "Sources per unity batch in a test binary")
function(tintwerk_unity target batch)
  if(TINTWERK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

function(tintwerk_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # -Wshadow=local is GCC-only; clang has no local-only form, so em++ goes without.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
      # In a unity batch, a test fixture in one file's anonymous namespace counts as coming from
      # a header; the warning is meant for real headers only.
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:${TINTWERK_UNITY}>>:-Wno-subobject-linkage>
      $<$<CXX_COMPILER_ID:Clang>:-Wno-shadow-field-in-constructor>)
    if(TINTWERK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# tintwerk_library(NAME SOURCES... DEPS ...)
function(tintwerk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tintwerk_${name} STATIC ${ARG_SOURCES})
  add_library(tintwerk::${name} ALIAS tintwerk_${name})
  tintwerk_unity(tintwerk_${name} ${TINTWERK_UNITY_LIBRARY_BATCH})
  target_include_directories(tintwerk_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(tintwerk_${name} PUBLIC ${ARG_DEPS})
  tintwerk_warnings(tintwerk_${name})
endfunction()

macro(tintwerk_setup_gtest)
  if(EMSCRIPTEN)
    # The packaged GoogleTest sources, compiled with the same toolchain.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(TINTWERK_GTEST_LIBS gtest gtest_main)
  else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
    set(TINTWERK_GTEST_LIBS GTest::gtest GTest::gtest_main)
  endif()
endmacro()

# tintwerk_test(NAME SOURCES... DEPS ...)
function(tintwerk_test name)
  if(NOT TINTWERK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${TINTWERK_GTEST_LIBS})
  tintwerk_warnings(${name})
  tintwerk_unity(${name} ${TINTWERK_UNITY_TEST_BATCH})
  # Test code is glue around the optimised libraries: -O1 keeps it quick to run and halves its
  # compile time against -O2 or -O3. Debug builds keep their -O0.
  # GCC's maybe-uninitialized analysis at -O1 reports initializer lists of default member
  # initialisers as uninitialised; the libraries keep the warning at their -O2.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release,RelWithDebInfo>>:-Wno-maybe-uninitialized>)
  if(EMSCRIPTEN)
    # One self-contained script per test binary, run under node by ctest.
    # TOTAL_STACK is emscripten 3.1.6's name for the stack size setting.
    # The objects are optimised already; linking a test at -O0 skips the whole-module
    # optimiser passes, which cost minutes per binary and change nothing a test checks.
    target_link_options(${name} PRIVATE -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sNODERAWFS=1
      -sTOTAL_STACK=4MB -sINITIAL_MEMORY=64MB -O0)
    set_target_properties(${name} PROPERTIES SUFFIX ".js")
    add_test(NAME ${name} COMMAND node --no-experimental-fetch $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata")
  else()
    # Third-party leaks are suppressed by name in the sanitizer build; leak checks stay on.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata"
      ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tools/sanitizers/lsan.supp")
  endif()
endfunction()
