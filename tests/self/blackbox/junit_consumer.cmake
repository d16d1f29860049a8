# Runs the suite with the JUnit report and reads the document with xmllint, as a CI server
# would: well-formed, valid against a consumer's schema, the counts and the failed case where
# they belong, and the failed case's captured output back byte for byte.
#
#   cmake -DSUITE=exe -DWORK_DIR=dir -DXMLLINT=xmllint -DSCHEMA=xsd -DCASE=name
#         -DTESTS=n -DFAILURES=n -DSKIPPED=n -DCHECKER=exe -DCHECK=args [-DEMULATOR=cmd]
#         -P junit_consumer.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(ARGS -Z unstable-options --format junit)
set(ENV VESK_TEST_EXPERIMENTAL=1)
blackbox_run()
set(out "${suite_out}")
if(NOT suite_rc EQUAL 101 OR NOT suite_err STREQUAL "")
  blackbox_fail("the run with a failing case must end with status 101 and no standard error; "
                "got ${suite_rc}\nstdout:\n${out}\nstderr:\n${suite_err}")
endif()
set(document "${suite_out_file}")

# One line: the declaration, the root element, one line break.
string(FIND "${out}" "\n" first_break)
string(LENGTH "${out}" length)
math(EXPR last "${length} - 1")
if(NOT first_break EQUAL last)
  blackbox_fail("the document is not one line ending in a line break: ${document}")
endif()

function(xmllint what)
  execute_process(COMMAND ${XMLLINT} ${ARGN} "${document}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    blackbox_fail("${what}: xmllint ${ARGN} says (status ${rc}):\n${out}${err}\ndocument: ${document}")
  endif()
endfunction()

xmllint("not well-formed" --noout)
xmllint("not valid against ${SCHEMA}" --noout --schema "${SCHEMA}")

function(xpath_equals expression expected)
  execute_process(COMMAND ${XMLLINT} --xpath "${expression}" "${document}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n$" "" out "${out}")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    blackbox_fail("${expression} is '${out}' (status ${rc}) ${err}, expected '${expected}'; document: ${document}")
  endif()
endfunction()

set(suite "/testsuites/testsuite")
xpath_equals("string(${suite}/@tests)" "${TESTS}")
xpath_equals("string(${suite}/@failures)" "${FAILURES}")
xpath_equals("string(${suite}/@skipped)" "${SKIPPED}")
# The ignored case has no element; every other case has one.
math(EXPR listed "${TESTS} - ${SKIPPED}")
xpath_equals("count(${suite}/testcase)" "${listed}")
xpath_equals("count(${suite}/testcase[failure])" "${FAILURES}")
xpath_equals("string(${suite}/testcase[failure]/@name)" "${CASE}")

# The failed case's output as a reader gets it: the split CDATA sections and the line-break
# references joined again.
set(system_out "${WORK_DIR}/system-out.txt")
execute_process(COMMAND ${XMLLINT} --xpath "string(${suite}/testcase[@name='${CASE}']/system-out)" "${document}"
  OUTPUT_FILE "${system_out}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  blackbox_fail("xmllint cannot read the system-out of ${CASE}: ${err}")
endif()
blackbox_execute(check INPUT_FILE "${system_out}" COMMAND ${EMULATOR} ${CHECKER} ${CHECK})
if(NOT check_rc EQUAL 0)
  blackbox_fail("the system-out of ${CASE} (kept in ${system_out}) is not the failure report:\n"
                "${check_out}${check_err}")
endif()
