# The suite inside other builds: one CTest test per case, and a parent project that consumes
# the tree as a subproject.

# Every case as a test of its own, as a parent project registers them (under wine too).
vesk_handoff_discover_tests(handoff_integration TEST_PREFIX case.
  PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT})

# The parent project builds the suite again from scratch (a few minutes on two cores), with the
# host's plain compiler whatever the lane: so only in the plain native lane (the host's program
# that a cross lane runs skips it).
if(TARGET vesk_blackbox AND NOT CMAKE_CROSSCOMPILING AND NOT VESK_HANDOFF_SANITIZE)
  target_sources(vesk_blackbox PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/parent_test.cpp)
  target_compile_definitions(vesk_blackbox PRIVATE VESK_CTEST="${CMAKE_CTEST_COMMAND}" VESK_NINJA="${CMAKE_MAKE_PROGRAM}")
endif()
