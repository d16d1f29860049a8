# The black-box tests: one C++ program (the harness and its tests) that starts the suites a lane
# built, as a user or a CI system would, and reads what they write.
#
# The program is a host program: a cross build (Windows under wine) uses the one that the host's
# release build made (VESK_HANDOFF_HOST_BLACKBOX) and hands it this lane's programs through the
# lane file, so that the same checks run against the Windows suites.

set(_bbx_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_bbx_bin "${CMAKE_CURRENT_BINARY_DIR}/blackbox")
set(_bbx_lane "${_bbx_bin}/lane.json")

# vesk_blackbox_program(key file): a program of this lane that the tests find by `key`.
set_property(GLOBAL PROPERTY vesk_blackbox_programs "")
function(vesk_blackbox_program key file)
  # As a JSON string: a path may hold backslashes and quotes (cli_path_test.cpp).
  string(REPLACE "\\" "\\\\" file "${file}")
  string(REPLACE "\"" "\\\"" file "${file}")
  set_property(GLOBAL APPEND_STRING PROPERTY vesk_blackbox_programs ",\n    \"${key}\": \"${file}\"")
endfunction()

# Written once every program is known (at the end of tests/self).
function(vesk_blackbox_write_lane)
  get_property(programs GLOBAL PROPERTY vesk_blackbox_programs)
  string(SUBSTRING "${programs}" 1 -1 programs)  # the first item's comma
  if(WIN32)
    set(windows true)
  else()
    set(windows false)
  endif()
  set(emulator "")
  foreach(part IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator ", \"${part}\"")
  endforeach()
  if(emulator)
    string(SUBSTRING "${emulator}" 2 -1 emulator)
  endif()
  file(GENERATE OUTPUT "${_bbx_lane}" CONTENT "{
  \"windows\": ${windows},
  \"emulator\": [${emulator}],
  \"sanitize\": \"${VESK_HANDOFF_SANITIZE}\",
  \"source_dir\": \"${PROJECT_SOURCE_DIR}\",
  \"golden_dir\": \"${CMAKE_CURRENT_SOURCE_DIR}/golden/blackbox\",
  \"work_root\": \"${_bbx_bin}/work\",
  \"programs\": {${programs}
  }
}
")
endfunction()

vesk_blackbox_program(suite "$<TARGET_FILE:handoff_integration>")
vesk_blackbox_program(stand_in "$<TARGET_FILE:${VESK_HANDOFF_STAND_IN}>")

# Every black-box test waits for its runs within bounds of its own; this is the last resort.
set(_bbx_properties TIMEOUT 900)
if(NOT CMAKE_CROSSCOMPILING)
  if(WIN32)
    message(STATUS "The black-box tests need a POSIX host: not built")
    return()
  endif()
  add_executable(vesk_blackbox ${_bbx_dir}/harness.cpp ${_bbx_dir}/reports_test.cpp
    ${_bbx_dir}/unruly.cpp ${_bbx_dir}/unruly_test.cpp ${_bbx_dir}/scratch_test.cpp
    ${_bbx_dir}/report_checks.cpp ${_bbx_dir}/faults_test.cpp ${_bbx_dir}/consumers_test.cpp
    ${_bbx_dir}/engine_test.cpp ${_bbx_dir}/cli_path_test.cpp)
  target_link_libraries(vesk_blackbox PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
    vesk_handoff_runner Threads::Threads)
  target_include_directories(vesk_blackbox PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/support")
  # CMake itself is a consumer of the project's CMake code (cli_path_test.cpp, parent_test.cpp).
  target_compile_definitions(vesk_blackbox PRIVATE VESK_BLACKBOX_LANE_FILE="${_bbx_lane}"
    VESK_CMAKE="${CMAKE_COMMAND}")
  vesk_warnings(vesk_blackbox)
  # Listed when ctest starts, so that a rebuild of the program alone is enough. A table's rows
  # are named by their tests (NO_PRETTY_VALUES: a row's printed value stays out of its name).
  gtest_discover_tests(vesk_blackbox TEST_PREFIX blackbox. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_bbx_properties})
else()
  set(VESK_HANDOFF_HOST_BLACKBOX "" CACHE FILEPATH
    "The black-box test program of a host build (build/release/tests/self/vesk_blackbox), run against this lane's suites")
  if(NOT VESK_HANDOFF_HOST_BLACKBOX)
    message(STATUS "VESK_HANDOFF_HOST_BLACKBOX is not set: no black-box tests in this lane")
    return()
  endif()
  add_executable(vesk_blackbox IMPORTED)
  set_target_properties(vesk_blackbox PROPERTIES IMPORTED_LOCATION "${VESK_HANDOFF_HOST_BLACKBOX}"
    CROSSCOMPILING_EMULATOR "")
  # Until the host build has made the program, ctest shows one failing test that says so.
  gtest_discover_tests(vesk_blackbox TEST_PREFIX blackbox. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_bbx_properties} ENVIRONMENT "VESK_BLACKBOX_LANE=${_bbx_lane}")
endif()
