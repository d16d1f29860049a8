# Registers each case of the suite as a CTest test of its own, from the suite's listing.

set(_vesk_handoff_discover_script "${CMAKE_CURRENT_LIST_DIR}/discover_tests_run.cmake" CACHE INTERNAL "")

# vesk_handoff_discover_tests(target [TEST_PREFIX prefix] [EXTRA_ARGS args...]
#                             [PROPERTIES name value...] [DISCOVERY_MODE POST_BUILD|PRE_TEST]
#                             [DISCOVERY_TIMEOUT seconds])
#   Each test runs one case, `target --exact NAME EXTRA_ARGS...`, with a TIMEOUT of 600 s unless
#   PROPERTIES say otherwise; a case the suite reports as ignored shows as skipped. The listing
#   is read right after the suite is linked (POST_BUILD, the default) or when ctest starts
#   (PRE_TEST, for builds whose programs cannot run on the build machine). `target` may be the
#   suite's target or its alias, vesk_handoff::handoff_integration. The same suite may be
#   registered again under another TEST_PREFIX.
function(vesk_handoff_discover_tests target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "vesk_handoff_discover_tests: no target named ${target}")
  endif()
  # The files and the listing's target below are named after the target itself.
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  cmake_parse_arguments(arg "" "TEST_PREFIX;DISCOVERY_MODE;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES" ${ARGN})
  if(NOT arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE POST_BUILD)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 120)
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR "vesk_handoff_discover_tests: DISCOVERY_MODE must be POST_BUILD or PRE_TEST")
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

  # Named after the prefix too, so that one suite can be registered more than once (say, once
  # per discovery mode under two prefixes).
  string(MAKE_C_IDENTIFIER "${arg_TEST_PREFIX}" prefix_id)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_${prefix_id}cases")
  set(params "${base}_params.cmake")
  set(cases "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")
  # Lists go as bracket arguments, so that their semicolons and quotes arrive unchanged.
  file(GENERATE OUTPUT "${params}" CONTENT
"set(SUITE [==[$<TARGET_FILE:${target}>]==])
set(EMULATOR [==[${emulator}]==])
set(TEST_PREFIX [==[${arg_TEST_PREFIX}]==])
set(EXTRA_ARGS [==[${arg_EXTRA_ARGS}]==])
set(PROPERTIES [==[${arg_PROPERTIES}]==])
set(DISCOVERY_TIMEOUT [==[${arg_DISCOVERY_TIMEOUT}]==])
set(OUTPUT [==[${cases}]==])
")
  set(discover "${CMAKE_COMMAND}" "-DPARAMS=${params}" -P "${_vesk_handoff_discover_script}")
  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    # A command of its own rather than a POST_BUILD step of the target, so that the function
    # also works outside the suite's directory (in the parent project).
    add_custom_command(OUTPUT "${cases}" COMMAND ${discover} DEPENDS ${target} "${params}" "${_vesk_handoff_discover_script}"
      COMMENT "Listing the cases of ${target}" VERBATIM)
    add_custom_target(${target}_${prefix_id}ctest_cases ALL DEPENDS "${cases}")
    file(WRITE "${include_file}"
"if(EXISTS [==[${cases}]==])
  include([==[${cases}]==])
else()
  add_test([==[${arg_TEST_PREFIX}${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  else()
    # Listed again whenever the suite is newer than the last listing.
    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [==[${cases}]==] OR [==[$<TARGET_FILE:${target}>]==] IS_NEWER_THAN [==[${cases}]==])
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==] [==[-DPARAMS=${params}]==] -P [==[${_vesk_handoff_discover_script}]==]
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"listing the cases of ${target} failed\")
  endif()
endif()
include([==[${cases}]==])
")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
