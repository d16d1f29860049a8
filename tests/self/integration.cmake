# The suite inside other builds: one CTest test per case, and a parent project that consumes
# the tree as a subproject.

# Every case as a test of its own, as a parent project registers them (under wine too).
vesk_handoff_discover_tests(handoff_integration TEST_PREFIX case.
  PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT})

# The parent builds the suite again from scratch each way (a few minutes on two cores), with
# the host's plain compiler whatever the lane: so only in the plain native lane. One at a time,
# so that each after the first takes what it can from the compiler cache.
if(NOT CMAKE_CROSSCOMPILING AND NOT VESK_HANDOFF_SANITIZE AND VESK_BASH)
  foreach(how subdirectory fetchcontent own_json)
    add_test(NAME parent.${how} COMMAND ${VESK_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/parent/check.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/parent/${how} ${how})
    set_tests_properties(parent.${how} PROPERTIES TIMEOUT 1800 RESOURCE_LOCK vesk_parent_build)
  endforeach()
endif()
