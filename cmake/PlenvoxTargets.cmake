# Helpers that keep each subsystem's CMakeLists short.

# plenvox_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included as "<folder>/Header.h".
function(plenvox_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# CGAL translation units take 1-2 minutes and 2-3 GB each to compile. They build
# in an object library of their own, in the Ninja pool "cgal" of one job, so that
# a small machine never compiles two of them at once; the rest builds alongside.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS cgal=1)

# plenvox_cgal_sources(target SOURCES ... [DEPS ...]): CGAL sources of a library.
function(plenvox_cgal_sources target)
  cmake_parse_arguments(C "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target}_cgal OBJECT ${C_SOURCES})
  target_include_directories(${target}_cgal PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target}_cgal PRIVATE CGAL::CGAL ${C_DEPS})
  target_compile_options(${target}_cgal PRIVATE -Wall -Wextra)
  set_target_properties(${target}_cgal PROPERTIES JOB_POOL_COMPILE cgal)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_cgal>)
  target_link_libraries(${target} PRIVATE CGAL::CGAL)
endfunction()

# GUI tests run each on a display of their own: listing and every test case start
# their own Xvfb, so parallel tests cannot disturb each other's windows.
set(PLENVOX_GUI_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/with-own-display.sh)
function(plenvox_gui_launcher target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PLENVOX_GUI_LAUNCHER})
endfunction()

# A sanitized build runs several times slower: its tests get three times their time,
# the 1800 s that scripts/sanitize.sh gives the tests without a limit of their own.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(PLENVOX_TEST_TIME_SCALE 3)
else()
  set(PLENVOX_TEST_TIME_SCALE 1)
endif()

# plenvox_test(name SOURCES ... LIBS ... [GUI] [TIMEOUT seconds, default 600])
# GUI tests are labelled "gui"; the test command runs CTest under xvfb-run.
# Discovery waits until the tests run, so listing never needs a display at build time.
function(plenvox_test name)
  if(NOT PLENVOX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${PLENVOX_TEST_TIME_SCALE}")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE PLENVOX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(labels unit)
  if(T_GUI)
    set(labels gui)
    plenvox_gui_launcher(${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${labels} TIMEOUT ${T_TIMEOUT})
endfunction()

# plenvox_test_custom_main: like plenvox_test, but the test supplies main()
# (GUI tests that must start the toolkit first).
function(plenvox_test_custom_main name)
  if(NOT PLENVOX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest)
  set(labels unit)
  if(T_GUI)
    set(labels gui)
    plenvox_gui_launcher(${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${labels} TIMEOUT 600)
endfunction()

# plenvox_bench(name SOURCES ... LIBS ...): built, never run by the tests.
function(plenvox_bench name)
  if(NOT PLENVOX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
