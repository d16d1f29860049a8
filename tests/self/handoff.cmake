# Tests of the handoff part.
vesk_gtest(handoff_test handoff_test.cpp LIBS handoff)
