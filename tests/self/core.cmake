# Tests of the runner core, the case table and the fixtures.
vesk_gtest(check_test check_test.cpp LIBS runner)
vesk_gtest(cases_test cases_test.cpp ${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp
  LIBS runner fixtures handoff vesk_json case_positions)
target_compile_definitions(cases_test PRIVATE VESK_CASES_NO_MAIN)
vesk_gtest(fixtures_test fixtures_test.cpp LIBS fixtures handoff vesk_json)
vesk_gtest(runner_test runner_test.cpp LIBS runner)
vesk_gtest(stress_test stress_test.cpp LIBS fixtures)
