# Shared build helpers.

set(LARKSPAN_MODULE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/module_exports.map)
set(LARKSPAN_GTEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake)

# A framework module: a shared library in bin/lib that exports only the two entry points.
function(larkspan_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${LARKSPAN_MODULE_EXPORTS}")
  # clang links a sanitizer's runtime into the program alone, and the module
  # finds it there when it is loaded; everywhere else a module is whole.
  if(NOT (LARKSPAN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${LARKSPAN_MODULE_EXPORTS})
endfunction()

# A program in bin that finds the modules in bin/lib.
function(larkspan_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  # The old tag: its search path also serves dlopen calls made through a
  # sanitizer's interceptor, which the newer one does not.
  target_link_options(${name} PRIVATE "LINKER:--disable-new-dtags")
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "\$ORIGIN/lib"
    INSTALL_RPATH "\$ORIGIN/lib"
    BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# A GoogleTest executable registered with CTest. THREADS marks it as thread-heavy,
# so the thread-sanitizer tree builds it too; QT gives it a QCoreApplication;
# LOCK names a machine-wide resource that its tests must not share with others
# running at the same time.
function(larkspan_test name)
  if(NOT LARKSPAN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADS;QT" "LOCK" "SOURCES;LIBS" ${ARGN})
  if(LARKSPAN_THREAD_TESTS_ONLY AND NOT T_THREADS)
    return()
  endif()
  # Work trees shared by several developers may hold a test whose sources are
  # still being written; such trees can skip it instead of failing to configure.
  if(LARKSPAN_SKIP_INCOMPLETE_TESTS)
    foreach(src IN LISTS T_SOURCES)
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
      endif()
      if(NOT EXISTS "${src}")
        message(WARNING "Skipping ${name}: ${src} does not exist yet")
        return()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE larkspan_qt_test_app)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} larkspan_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Environment and sanitizer options come from the shared test main. One
  # CTest test per suite, found after each build (gtest_suites.cmake).
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${name}>" -D "PREFIX=${name}" -D "OUT=${suites}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "LOCK=${T_LOCK}" -P ${LARKSPAN_GTEST_SUITES}
    BYPRODUCTS ${suites}
    VERBATIM)
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include}"
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# A Google Benchmark executable under bin/bench.
function(larkspan_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} larkspan_temp_folder benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# libFuzzer targets, built only in a clang tree configured with LARKSPAN_FUZZ
# (scripts/fuzz.sh): everything is instrumented for coverage, and each target
# is listed with its seed corpus in fuzz_targets.txt for the runner.
option(LARKSPAN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(LARKSPAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LARKSPAN_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
  add_custom_target(larkspan_fuzz_all)
endif()

# A libFuzzer target: larkspan_fuzz(<name> RUNS <inputs per test run> SOURCES ... LIBS ...
# [CORPUS <folder of seed inputs>]). RUNS is sized for a few seconds on a slow machine.
function(larkspan_fuzz name)
  if(NOT LARKSPAN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} larkspan_temp_folder Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(larkspan_fuzz_all ${name})
  if(F_CORPUS AND NOT IS_ABSOLUTE "${F_CORPUS}")
    set(F_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}")
  endif()
  if(NOT F_RUNS)
    message(FATAL_ERROR "larkspan_fuzz(${name}): RUNS is missing")
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name}\t${CMAKE_BINARY_DIR}/fuzz/${name}\t${F_RUNS}\t${F_CORPUS}\n")
endfunction()
