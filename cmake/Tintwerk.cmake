# Shared build helpers: warning flags, library and test declarations.

find_package(nlohmann_json 3 REQUIRED)

if(EMSCRIPTEN)
  # Exceptions are used by the JSON library and the tests; keep them catchable.
  add_compile_options(-fexceptions)
  add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)
else()
  find_package(Threads REQUIRED)
endif()

function(tintwerk_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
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
  if(EMSCRIPTEN)
    # One self-contained script per test binary, run under node by ctest.
    target_link_options(${name} PRIVATE -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sNODERAWFS=1
      -sSTACK_SIZE=4MB -sINITIAL_MEMORY=64MB)
    set_target_properties(${name} PROPERTIES SUFFIX ".js")
    add_test(NAME ${name} COMMAND node --no-experimental-fetch $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata")
  endif()
endfunction()
