# Shared build helpers: warning flags, library and test declarations.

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

function(tintwerk_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # -Wshadow=local is GCC-only; clang has no local-only form, so em++ goes without.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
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
    # TOTAL_STACK is emscripten 3.1.6's name for the stack size setting.
    target_link_options(${name} PRIVATE -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sNODERAWFS=1
      -sTOTAL_STACK=4MB -sINITIAL_MEMORY=64MB)
    set_target_properties(${name} PROPERTIES SUFFIX ".js")
    add_test(NAME ${name} COMMAND node --no-experimental-fetch $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TINTWERK_TESTDATA=${CMAKE_SOURCE_DIR}/../shared/testdata")
  endif()
endfunction()
