# The programs that the project's tests and benchmarks start: the test child (the process
# runner's tests and benchmarks), and with the tests the fake CLI and the suite built against it.
set(_child_dir "${CMAKE_CURRENT_LIST_DIR}/child")
set(_tests_bin "${PROJECT_BINARY_DIR}/tests/self")

# The helper programs' system part (helper.*), shared by the fake CLI and the test child.
add_library(vesk_test_helper STATIC ${_child_dir}/helper.hpp ${_child_dir}/helper.cpp
  ${_child_dir}/helper.${VESK_PLATFORM}.cpp ${_child_dir}/patterns.hpp)
# The text module: the wide conversions and quoting, without the process runner under test.
target_link_libraries(vesk_test_helper PUBLIC vesk_handoff_platform_text)
vesk_warnings(vesk_test_helper)

add_executable(vesk_test_child ${_child_dir}/child.cpp)
set_target_properties(vesk_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_tests_bin}")
target_link_libraries(vesk_test_child PRIVATE vesk_test_helper)
vesk_warnings(vesk_test_child)
# The floor of the benchmarks' figure for a small child's run: it must start as fast as it can.
vesk_lean_program(vesk_test_child)
set(VESK_TEST_CHILD_PATH "${_tests_bin}/vesk_test_child${CMAKE_EXECUTABLE_SUFFIX}")

if(NOT VESK_HANDOFF_BUILD_TESTS)
  return()
endif()

# The fake CLI: the stand-in with one fault or misbehaviour, chosen by the setting VESK_FAKE
# when it runs, so that one program and one suite built against it serve every black-box test
# of a CLI that breaks a rule or misbehaves.
set(_fake_dir "${CMAKE_CURRENT_LIST_DIR}/fake")
set(VESK_FAKE_PATH "${_tests_bin}/fake/vesk.exe")
vesk_cli_program(vesk_fake "${_tests_bin}/fake" ${_fake_dir}/main.cpp ${_fake_dir}/faults.cpp
  ${_fake_dir}/misbehaviours.cpp)
# What it shares with the test child: raw output, copies of itself, the odd system calls.
target_link_libraries(vesk_fake PRIVATE vesk_test_helper)

vesk_handoff_suite(vesk_fake_suite "${VESK_FAKE_PATH}")
set_target_properties(vesk_fake_suite PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_tests_bin}/blackbox")
add_dependencies(vesk_fake_suite vesk_fake)

# The fake's suite with one more case, added to a copy of the case file as a user adds one
# (cmake/extra_case.cmake): the kept-scratch check runs against it too, to show that the project's own
# tests take the cases from the suite's listing. In the plain native lane only: one lane shows it.
if(NOT CMAKE_CROSSCOMPILING AND NOT VESK_HANDOFF_SANITIZE)
  set(_extra_case_file "${_tests_bin}/extra_case/handoff_integration.cpp")
  add_custom_command(OUTPUT "${_extra_case_file}"
    COMMAND ${CMAKE_COMMAND} "-DSOURCE=${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp"
      "-DOUTPUT=${_extra_case_file}" -P "${PROJECT_SOURCE_DIR}/cmake/extra_case.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp" "${PROJECT_SOURCE_DIR}/cmake/extra_case.cmake"
    COMMENT "Adding an example case to a copy of the case file")
  vesk_handoff_case_file(vesk_extra_cases vesk_extra_case_positions "${_extra_case_file}")
  vesk_handoff_suite(vesk_fake_suite_extra_case "${VESK_FAKE_PATH}" CASES vesk_extra_cases)
  set_target_properties(vesk_fake_suite_extra_case PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_tests_bin}/blackbox")
  add_dependencies(vesk_fake_suite_extra_case vesk_fake)
endif()
