# Tests of the reports part.
# The report sources are built here on their own, so these tests do not wait on the rest of
# the runner library.
add_library(vesk_reports_under_test STATIC
  ${PROJECT_SOURCE_DIR}/runner/escape.cpp
  ${PROJECT_SOURCE_DIR}/runner/report.cpp
  ${PROJECT_SOURCE_DIR}/runner/report_pretty.cpp
  ${PROJECT_SOURCE_DIR}/runner/report_terse.cpp
  ${PROJECT_SOURCE_DIR}/runner/report_json.cpp
  ${PROJECT_SOURCE_DIR}/runner/report_junit.cpp
  ${PROJECT_SOURCE_DIR}/runner/report_log.cpp)
target_include_directories(vesk_reports_under_test PUBLIC ${PROJECT_SOURCE_DIR})
vesk_warnings(vesk_reports_under_test)

vesk_gtest(report_test report_test.cpp LIBS vesk_reports_under_test vesk_json)
vesk_gtest(escape_test escape_test.cpp LIBS vesk_reports_under_test)
