# Lists the suite's cases and writes one CTest test per case (see discover_tests.cmake).
#   cmake -DPARAMS=file -P discover_tests_run.cmake
cmake_minimum_required(VERSION 3.25)
include("${PARAMS}")

if(NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} -all)  # wine's own notes would only clutter a failed listing's message
endif()
execute_process(COMMAND ${EMULATOR} "${SUITE}" --list
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err TIMEOUT ${DISCOVERY_TIMEOUT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list failed (${rc}):\n${listing}${err}")
endif()

# The pretty listing: one line "NAME: test" per case, then a blank line and the count.
string(REPLACE "\r" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+: test\n" lines "${listing}")
set(script "# Generated from `${SUITE} --list`; rewritten at every discovery.\n")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ": test\n$" "" name "${line}")
  set(test "${TEST_PREFIX}${name}")
  set(command)
  foreach(word IN LISTS EMULATOR ITEMS "${SUITE}" --exact "${name}" LISTS EXTRA_ARGS)
    string(APPEND command " [==[${word}]==]")
  endforeach()
  string(APPEND script "add_test([==[${test}]==]${command})\n")
  # Every test needs a time limit; the caller's PROPERTIES come after and may change it. A case
  # that the suite reports as ignored ran nothing: CTest shows it as skipped, not passed.
  set(properties TIMEOUT 600 SKIP_REGULAR_EXPRESSION "0 passed. 0 failed. 1 ignored." ${PROPERTIES})
  set(props)
  foreach(word IN LISTS properties)
    string(APPEND props " [==[${word}]==]")
  endforeach()
  string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES${props})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list named no case:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${script}")
