# Tests of the runner core, the case table and the fixtures.
vesk_gtest(check_test check_test.cpp LIBS vesk_handoff_runner)
vesk_gtest(cases_test cases_test.cpp ${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp
  LIBS vesk_handoff_runner vesk_handoff_fixtures vesk_handoff_functions nlohmann_json::nlohmann_json vesk_handoff_case_positions)
target_compile_definitions(cases_test PRIVATE VESK_CASES_NO_MAIN)
vesk_gtest(fixtures_test fixtures_test.cpp LIBS vesk_handoff_fixtures vesk_handoff_functions nlohmann_json::nlohmann_json)
vesk_gtest(runner_test runner_test.cpp LIBS vesk_handoff_runner)
vesk_gtest(stress_test stress_test.cpp LIBS vesk_handoff_fixtures)

# The script that reruns the CLI, run by the platform's own shell with the test child.
vesk_gtest(reproduce_test reproduce_test.cpp LIBS vesk_handoff_runner)
add_dependencies(reproduce_test vesk_test_child)
vesk_path_definition(reproduce_test VESK_TEST_CHILD "${VESK_TEST_CHILD_PATH}")
