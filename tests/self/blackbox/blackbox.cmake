# The black-box tests: one C++ program (the harness and its tests) that starts the suites a lane
# built, as a user or a CI system would, and reads what they write; the programs it starts
# besides the suite, the stand-in and the fake CLI with its suite; and the lane file that names
# them all.
#
# The program is a host program: a lane that names the host's (VESK_HANDOFF_HOST_BLACKBOX, the
# one the native release build made) hands it this lane's programs through the lane file, so that
# the same checks run against the Windows suites (under wine) and the sanitizer lanes' suites.
# What those checks read is the suites' behaviour; the harness itself needs no second build.

set(_bb_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_bb_bin "${CMAKE_CURRENT_BINARY_DIR}/blackbox")
set(_bb_lane "${_bb_bin}/lane.json")

# The lane file (lane.json.in): what the harness needs to know of this lane, and its programs
# by key.
# _bb_text(var text): `text` as a JSON string (a path may hold backslashes and quotes).
function(_bb_text var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()
if(WIN32)
  set(_bb_windows true)
else()
  set(_bb_windows false)
endif()
set(_bb_emulator "")
foreach(part IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  _bb_text(part "${part}")
  if(NOT _bb_emulator STREQUAL "")
    string(APPEND _bb_emulator ", ")
  endif()
  string(APPEND _bb_emulator "${part}")
endforeach()
_bb_text(_bb_sanitize "${VESK_HANDOFF_SANITIZE}")
_bb_text(_bb_source_dir "${PROJECT_SOURCE_DIR}")
_bb_text(_bb_golden_dir "${CMAKE_CURRENT_SOURCE_DIR}/golden/blackbox")
_bb_text(_bb_work_root "${_bb_bin}/work")
set(_bb_programs "")
# _bb_program(key file): a program of this lane that the tests find by `key`.
function(_bb_program key file)
  _bb_text(file "${file}")
  if(NOT _bb_programs STREQUAL "")
    string(APPEND _bb_programs ",\n    ")
  endif()
  string(APPEND _bb_programs "\"${key}\": ${file}")
  set(_bb_programs "${_bb_programs}" PARENT_SCOPE)
endfunction()

_bb_program(suite "$<TARGET_FILE:handoff_integration>")
_bb_program(stand_in "$<TARGET_FILE:${VESK_HANDOFF_STAND_IN}>")
_bb_program(fake "$<TARGET_FILE:vesk_fake>")
_bb_program(fake_suite "$<TARGET_FILE:vesk_fake_suite>")
if(TARGET vesk_fake_suite_extra_case)
  _bb_program(fake_suite_extra_case "$<TARGET_FILE:vesk_fake_suite_extra_case>")
endif()

# Starts a program without standard output (reports_test.cpp) or with a temporary directory of
# its own (harness.cpp, under wine).
add_executable(vesk_launch ${_bb_dir}/launch.cpp)
set_target_properties(vesk_launch PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
target_link_libraries(vesk_launch PRIVATE vesk_handoff_platform_text)  # platform/win32.hpp
vesk_warnings(vesk_launch)
_bb_program(launch "$<TARGET_FILE:vesk_launch>")

# _bb_suite(target cli_path): the suite built against the CLI at cli_path.
function(_bb_suite target cli_path)
  vesk_handoff_suite(${target} "${cli_path}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
endfunction()

# A CLI path where nothing exists: the run itself fails, and the case says which command.
_bb_suite(vesk_blackbox_suite_missing_cli "${_bb_bin}/no_cli_here/vesk.exe")
_bb_program(missing_cli_suite "$<TARGET_FILE:vesk_blackbox_suite_missing_cli>")

# A CLI path that holds a backslash (an ordinary character in a POSIX file name), quotes and a
# dollar sign, and the decoy where the CLI would lie if they were mangled (cli_path_test.cpp).
if(NOT WIN32)
  set(_bb_odd "${_bb_bin}/odd\\cli \"dir\" $HOME")
  _bb_suite(vesk_blackbox_suite_odd_path "${_bb_odd}/vesk.exe")
  _bb_program(odd_path_suite "$<TARGET_FILE:vesk_blackbox_suite_odd_path>")
  _bb_program(odd_path_cli "${_bb_odd}/vesk.exe")
  _bb_program(odd_path_decoy "${_bb_bin}/odd/cli \"dir\" $HOME/vesk.exe")
endif()

# Every program the tests start is known now: the template's values first, then the targets'
# files when the build is generated.
configure_file("${_bb_dir}/lane.json.in" "${_bb_bin}/lane.json.in" @ONLY)
file(GENERATE OUTPUT "${_bb_lane}" INPUT "${_bb_bin}/lane.json.in")

# Every black-box test waits for its runs within bounds of its own; this is the last resort.
set(_bb_properties TIMEOUT 900)
set(VESK_HANDOFF_HOST_BLACKBOX "" CACHE FILEPATH
  "The black-box test program of a host build (build/release/tests/self/vesk_blackbox), run against this lane's suites")
if(NOT VESK_HANDOFF_HOST_BLACKBOX)
  if(CMAKE_CROSSCOMPILING OR WIN32)
    message(STATUS "The black-box tests need a POSIX host's program (VESK_HANDOFF_HOST_BLACKBOX): not built")
    return()
  endif()
  add_executable(vesk_blackbox ${_bb_dir}/harness.cpp ${_bb_dir}/reports_test.cpp
    ${_bb_dir}/unruly.cpp ${_bb_dir}/unruly_test.cpp ${_bb_dir}/scratch_test.cpp
    ${_bb_dir}/report_checks.cpp ${_bb_dir}/faults_test.cpp ${_bb_dir}/consumers_test.cpp
    ${_bb_dir}/engine_test.cpp ${_bb_dir}/cli_path_test.cpp ${_bb_dir}/parent_test.cpp)
  target_link_libraries(vesk_blackbox PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
    vesk_handoff_runner Threads::Threads)
  # CMake, ctest and ninja are consumers of the project's CMake code (cli_path_test.cpp,
  # parent_test.cpp); the parent project builds with the host's plain compiler, so those tests
  # run in the plain native lane only.
  target_compile_definitions(vesk_blackbox PRIVATE VESK_BLACKBOX_LANE_FILE="${_bb_lane}"
    VESK_CMAKE="${CMAKE_COMMAND}" VESK_CTEST="${CMAKE_CTEST_COMMAND}" VESK_NINJA="${CMAKE_MAKE_PROGRAM}")
  vesk_warnings(vesk_blackbox)
  # Listed when ctest starts, so that a rebuild of the program alone is enough. A table's rows
  # are named by their tests (NO_PRETTY_VALUES: a row's printed value stays out of its name).
  gtest_discover_tests(vesk_blackbox TEST_PREFIX blackbox. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_bb_properties})
else()
  add_executable(vesk_blackbox IMPORTED)
  set_target_properties(vesk_blackbox PROPERTIES IMPORTED_LOCATION "${VESK_HANDOFF_HOST_BLACKBOX}"
    CROSSCOMPILING_EMULATOR "")
  # Until the host build has made the program, ctest shows one failing test that says so.
  gtest_discover_tests(vesk_blackbox TEST_PREFIX blackbox. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_bb_properties} ENVIRONMENT "VESK_BLACKBOX_LANE=${_bb_lane}")
endif()
