# Tests of the report formats and their text conversions.
vesk_gtest(report_test report_test.cpp LIBS vesk_handoff_runner nlohmann_json::nlohmann_json)
vesk_gtest(escape_test escape_test.cpp LIBS vesk_handoff_runner)
