# Tests of the runner's command line, help text, selection and test-engine settings.
vesk_gtest(options_test options_test.cpp LIBS vesk_handoff_runner)
vesk_gtest(test_engine_test test_engine_test.cpp LIBS vesk_handoff_runner)
