# The fake CLI: the stand-in with one fault or misbehaviour, chosen by the setting VESK_FAKE
# when it runs, so that one program and one suite built against it serve every black-box test
# of a CLI that breaks a rule or misbehaves.
set(VESK_FAKE_PATH "${CMAKE_CURRENT_BINARY_DIR}/fake/vesk.exe")
vesk_cli_program(vesk_fake "${CMAKE_CURRENT_BINARY_DIR}/fake" fake/main.cpp fake/faults.cpp fake/misbehaviours.cpp)
# What it shares with the test child: raw output, copies of itself, the odd system calls.
target_link_libraries(vesk_fake PRIVATE vesk_test_helper)

vesk_handoff_suite(vesk_fake_suite "${VESK_FAKE_PATH}")
set_target_properties(vesk_fake_suite PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/blackbox")
add_dependencies(vesk_fake_suite vesk_fake)
vesk_blackbox_program(fake "$<TARGET_FILE:vesk_fake>")
vesk_blackbox_program(fake_suite "$<TARGET_FILE:vesk_fake_suite>")

# The fake's suite with one more case, added to a copy of the case file as a user adds one
# (extra_case.cmake): the kept-scratch check runs against it too, to show that the project's own
# tests take the cases from the suite's listing. In the plain native lane only: one lane shows it.
if(NOT CMAKE_CROSSCOMPILING AND NOT VESK_HANDOFF_SANITIZE)
  set(_extra_case_file "${CMAKE_CURRENT_BINARY_DIR}/extra_case/handoff_integration.cpp")
  add_custom_command(OUTPUT "${_extra_case_file}"
    COMMAND ${CMAKE_COMMAND} "-DSOURCE=${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp"
      "-DOUTPUT=${_extra_case_file}" -P "${CMAKE_CURRENT_SOURCE_DIR}/extra_case.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/extra_case.cmake"
    COMMENT "Adding an example case to a copy of the case file")
  vesk_handoff_case_file(vesk_extra_cases vesk_extra_case_positions "${_extra_case_file}")
  vesk_handoff_suite(vesk_fake_suite_extra_case "${VESK_FAKE_PATH}" CASES vesk_extra_cases)
  set_target_properties(vesk_fake_suite_extra_case PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/blackbox")
  add_dependencies(vesk_fake_suite_extra_case vesk_fake)
  vesk_blackbox_program(fake_suite_extra_case "$<TARGET_FILE:vesk_fake_suite_extra_case>")
endif()
