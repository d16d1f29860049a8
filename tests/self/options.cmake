# Tests of the runner's command line, help text and selection.
vesk_gtest(options_test options_test.cpp LIBS vesk_handoff_runner)
