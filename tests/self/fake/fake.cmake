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
