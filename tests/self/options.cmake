# Tests of the options part.
# Built from the option sources alone, so these tests do not depend on the rest of the runner.
vesk_gtest(options_test options_test.cpp
  ${PROJECT_SOURCE_DIR}/runner/options.cpp
  ${PROJECT_SOURCE_DIR}/runner/help.cpp
  ${PROJECT_SOURCE_DIR}/runner/selection.cpp)
target_include_directories(options_test PRIVATE ${PROJECT_SOURCE_DIR})
