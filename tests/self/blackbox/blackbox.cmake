# Black-box runs of the suite executable: its reports and exit status against goldens, the fake
# CLI breaking one rule at a time so that the case made for it must fail with its own message,
# and the machine-readable reports read by real consumers (a JSON parser, xmllint).

set(_bb_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_bb_golden "${CMAKE_CURRENT_SOURCE_DIR}/golden/blackbox")
set(_bb_bin "${CMAKE_CURRENT_BINARY_DIR}/blackbox")
set(_bb_messages "${_bb_golden}/fault_messages.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bb_messages}")
file(READ "${_bb_messages}" _bb_messages_json)

# ---- suites against another CLI ---------------------------------------------------------

# vesk_blackbox_suite(target cli_path): the suite built against the CLI at cli_path.
function(vesk_blackbox_suite target cli_path)
  vesk_handoff_suite(${target} "${cli_path}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
endfunction()

# ---- the consumer's side ------------------------------------------------------------------

add_executable(vesk_report_check ${_bb_dir}/report_check.cpp)
target_link_libraries(vesk_report_check PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(vesk_report_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
vesk_warnings(vesk_report_check)

vesk_native_path(_bb_messages_lane "${_bb_messages}")
vesk_native_path(_bb_cases_source "${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp")
# How many cases the suite holds, from the case file itself.
include(${PROJECT_SOURCE_DIR}/cmake/case_functions.cmake)
vesk_case_functions("${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp" _bb_case_names _bb_case_lines)
list(LENGTH _bb_case_names _bb_case_count)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/handoff_integration.cpp")

# ---- tests --------------------------------------------------------------------------------

# vesk_blackbox_test(name SUITE target [EXIT n] [ARGS ...] [ENV N=V...] [GOLDEN file]
#                    [ERR_GOLDEN file] [MASKS ...] [STDOUT_FILE path] [CHECK args...]
#                    [LAUNCHER target] [LOG_FILE name [LOG_GOLDEN file]])
function(vesk_blackbox_test name)
  cmake_parse_arguments(arg "" "SUITE;EXIT;GOLDEN;ERR_GOLDEN;STDOUT_FILE;LAUNCHER;LOG_FILE;LOG_GOLDEN"
    "ARGS;ENV;MASKS;CHECK" ${ARGN})
  if(NOT DEFINED arg_EXIT)
    set(arg_EXIT 0)
  endif()
  foreach(golden GOLDEN ERR_GOLDEN LOG_GOLDEN)
    if(arg_${golden})
      set(arg_${golden} "${_bb_golden}/${arg_${golden}}")
    endif()
  endforeach()
  set(checker)
  if(arg_CHECK)
    set(checker "$<TARGET_FILE:vesk_report_check>")
  endif()
  set(launcher)
  if(arg_LAUNCHER)
    set(launcher "$<TARGET_FILE:${arg_LAUNCHER}>")
  endif()
  # Each list goes as one quoted argument, so that its semicolons reach the script.
  add_test(NAME blackbox.${name} COMMAND ${CMAKE_COMMAND}
    "-DSUITE=$<TARGET_FILE:${arg_SUITE}>" "-DEXIT=${arg_EXIT}" "-DWORK_DIR=${_bb_bin}/work/${name}"
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DARGS=${arg_ARGS}" "-DENV=${arg_ENV}"
    "-DMASKS=${arg_MASKS}" "-DGOLDEN=${arg_GOLDEN}" "-DERR_GOLDEN=${arg_ERR_GOLDEN}"
    "-DSTDOUT_FILE=${arg_STDOUT_FILE}" "-DCHECKER=${checker}" "-DCHECK=${arg_CHECK}"
    "-DLAUNCHER=${launcher}" "-DLOG_FILE=${arg_LOG_FILE}" "-DLOG_GOLDEN=${arg_LOG_GOLDEN}"
    -P ${_bb_dir}/run_suite.cmake)
  set_tests_properties(blackbox.${name} PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT})
endfunction()

set(_bb_json -Z unstable-options --format json)
set(_bb_experimental VESK_TEST_EXPERIMENTAL=1)

# The suite as built, against the CLI it was configured for.
vesk_blackbox_test(run_default SUITE handoff_integration GOLDEN run_default.txt MASKS sort_cases)
# Started from a shell that has the CLI's control variables set: the verdict does not change.
vesk_blackbox_test(run_default_in_a_vesk_shell SUITE handoff_integration
  ENV VESK_HANDOFF_CHILD=1 ZOL_TRAMPOLINE_GUARD=1 VESK_UNDER_WRAPPER=1 GOLDEN run_default.txt MASKS sort_cases)
vesk_blackbox_test(run_quiet SUITE handoff_integration ARGS -q GOLDEN run_quiet.txt MASKS dots)
vesk_blackbox_test(run_single_thread SUITE handoff_integration ARGS --test-threads 1 GOLDEN run_single_thread.txt)
vesk_blackbox_test(run_nothing_selected SUITE handoff_integration ARGS no_case_is_named_so
  GOLDEN run_nothing_selected.txt)
vesk_blackbox_test(run_ignored SUITE handoff_integration ARGS --ignored GOLDEN run_ignored.txt)
vesk_blackbox_test(run_quiet_exact_ignored SUITE handoff_integration
  ARGS -q --exact chain_root_still_uses_stdio_relay GOLDEN run_quiet_exact_ignored.txt)
vesk_blackbox_test(list SUITE handoff_integration ARGS --list GOLDEN list.txt)
vesk_blackbox_test(list_ignored SUITE handoff_integration ARGS --list --ignored GOLDEN list_ignored.txt)
vesk_blackbox_test(refusal SUITE handoff_integration ARGS --bogus EXIT 101 ERR_GOLDEN refusal.stderr.txt)
if(WIN32)
  set(_bb_json_list json_list.windows.txt)  # the separator in the source path is escaped
else()
  set(_bb_json_list json_list.txt)
endif()
vesk_blackbox_test(json_list SUITE handoff_integration ENV ${_bb_experimental} ARGS ${_bb_json} --list
  GOLDEN ${_bb_json_list} MASKS positions CHECK listing --source ${_bb_cases_source})
if(EXISTS /dev/full)
  # Every write fails with "no space left"; under wine the same device backs the Windows handle,
  # and the description is the system's own text for a full disk (wine's wording).
  if(WIN32)
    set(_bb_full_disk list_io_error.windows.stderr.txt)
  else()
    set(_bb_full_disk list_io_error.stderr.txt)
  endif()
  vesk_blackbox_test(list_io_error SUITE handoff_integration ARGS --list STDOUT_FILE /dev/full EXIT 101
    ERR_GOLDEN ${_bb_full_disk})
endif()

# Started without standard output, the report fails as on any closed stream, and the log file
# (which must not have become standard output) holds nothing but log lines.
add_executable(vesk_without_stdout ${_bb_dir}/without_stdout.cpp)
set_target_properties(vesk_without_stdout PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
target_link_libraries(vesk_without_stdout PRIVATE vesk_handoff_platform_text)  # platform/win32.hpp
vesk_warnings(vesk_without_stdout)
set(_bb_one --exact extract_from_valid_manifest)
vesk_blackbox_test(no_stdout_pretty SUITE handoff_integration LAUNCHER vesk_without_stdout
  ARGS --logfile run.log ${_bb_one} EXIT 101 ERR_GOLDEN no_stdout_run.stderr.txt LOG_FILE run.log)
vesk_blackbox_test(no_stdout_list SUITE handoff_integration LAUNCHER vesk_without_stdout
  ARGS --logfile run.log --list EXIT 101 ERR_GOLDEN no_stdout_list.stderr.txt LOG_FILE run.log)
vesk_blackbox_test(no_stdout_json SUITE handoff_integration LAUNCHER vesk_without_stdout
  ENV ${_bb_experimental} ARGS ${_bb_json} --logfile run.log ${_bb_one}
  EXIT 101 ERR_GOLDEN no_stdout_run.stderr.txt LOG_FILE run.log)
vesk_blackbox_test(no_stdout_junit SUITE handoff_integration LAUNCHER vesk_without_stdout
  ENV ${_bb_experimental} ARGS -Z unstable-options --format junit --logfile run.log ${_bb_one}
  EXIT 101 ERR_GOLDEN no_stdout_run.stderr.txt LOG_FILE run.log)

# Arguments beyond ASCII reach the suite as UTF-8, and the log file takes any name. (wine turns
# its own command line into UTF-16 by the locale's character set, so that must be UTF-8.)
set(_bb_utf8_locale LC_ALL=C.UTF-8)
vesk_blackbox_test(unicode_color_refused SUITE handoff_integration ENV ${_bb_utf8_locale} ARGS --color "日本"
  EXIT 101 ERR_GOLDEN unicode_color.stderr.txt)
vesk_blackbox_test(unicode_color_refused_latin SUITE handoff_integration ENV ${_bb_utf8_locale} ARGS --color "é"
  EXIT 101 ERR_GOLDEN unicode_color_latin.stderr.txt)
vesk_blackbox_test(unicode_logfile SUITE handoff_integration ENV ${_bb_utf8_locale}
  ARGS --logfile "日本é.log" ${_bb_one}
  STDOUT_FILE "${_bb_bin}/work/unicode_logfile/report.txt" ERR_GOLDEN logfile_warning.stderr.txt
  LOG_FILE "日本é.log" LOG_GOLDEN log_one_ok.txt)

# The fake CLI breaks one rule (VESK_FAKE=fault): its case must fail with the message recorded
# for the fault in fault_messages.json, and natively the whole run shows that every other case
# still passes.
# Under wine a whole run costs seconds and the normal runs above already show the other cases
# passing, so there only the fault's own case runs.
set(_bb_faults
  no_duplicate_guard bubble_on_stdout trampoline_failure_text child_defer_exit_43
  defer_without_handoff hint_on_stdout hostile_help_output
  handoff_on_malformed_manifest handoff_without_entry handoff_without_executable handoff_to_itself
  child_wipes_inbox wrapper_defer_exit_42)
if(WIN32)
  set(_bb_crlf --crlf)  # the Windows stand-in writes its texts in text mode
endif()
foreach(fault IN LISTS _bb_faults)
  if(fault STREQUAL "hostile_help_output")
    continue()  # the consumer tests below
  endif()
  set(filter)
  if(CMAKE_CROSSCOMPILING)
    string(JSON case GET "${_bb_messages_json}" ${fault} case)
    set(filter --exact ${case})
  endif()
  vesk_blackbox_test(fault_${fault} SUITE vesk_fake_suite EXIT 101 ENV ${_bb_experimental} VESK_FAKE=${fault}
    ARGS ${_bb_json} ${filter} CHECK events --expect ${_bb_messages_lane} ${fault} ${_bb_crlf})
endforeach()

# A CLI path where nothing exists: the run itself fails, and the case says which command.
vesk_blackbox_suite(vesk_blackbox_suite_missing_cli "${_bb_bin}/no_cli_here/vesk.exe")
string(JSON _bb_case GET "${_bb_messages_json}" missing_cli case)
vesk_blackbox_test(fault_missing_cli SUITE vesk_blackbox_suite_missing_cli EXIT 101 ENV ${_bb_experimental}
  ARGS ${_bb_json} --exact ${_bb_case} CHECK events --expect ${_bb_messages_lane} missing_cli)

# Consumers of a whole run with one failing case whose captured output holds quotes, a
# backslash, a tab, an ESC, markup, "]]>", "<![CDATA[", "<?" and line breaks.
vesk_blackbox_test(consumer_json SUITE vesk_fake_suite EXIT 101 ENV ${_bb_experimental} VESK_FAKE=hostile_help_output
  ARGS ${_bb_json} CHECK events --expect ${_bb_messages_lane} hostile_help_output)

find_program(VESK_XMLLINT xmllint)
if(VESK_XMLLINT)
  string(JSON _bb_case GET "${_bb_messages_json}" hostile_help_output case)
  add_test(NAME blackbox.consumer_junit COMMAND ${CMAKE_COMMAND}
    "-DSUITE=$<TARGET_FILE:vesk_fake_suite>"
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DWORK_DIR=${_bb_bin}/work/consumer_junit"
    "-DXMLLINT=${VESK_XMLLINT}" "-DSCHEMA=${CMAKE_CURRENT_SOURCE_DIR}/junit/jenkins-xunit-junit-10.xsd"
    "-DCASE=${_bb_case}" -DTESTS=${_bb_case_count} -DFAILURES=1 -DSKIPPED=1
    "-DCHECKER=$<TARGET_FILE:vesk_report_check>"
    "-DCHECK=junit-output;--expect;${_bb_messages_lane};hostile_help_output"
    -P ${_bb_dir}/junit_consumer.cmake)
  set_tests_properties(blackbox.consumer_junit PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT}
    ENVIRONMENT VESK_FAKE=hostile_help_output)
else()
  message(STATUS "xmllint not found: blackbox.consumer_junit is not registered")
endif()

# The same kind of run read back by two independent JUnit libraries (Python and JavaScript),
# which fetch nothing but their own package: junitparser from Debian, junit2json from npm.
find_program(VESK_NODE node)
find_program(VESK_NPM npm)
find_program(VESK_BASH bash)
if(VESK_BASH AND VESK_NODE AND VESK_NPM AND EXISTS /usr/bin/python3)
  add_test(NAME blackbox.consumer_junit_readers COMMAND ${VESK_BASH} ${_bb_dir}/junit_readers.sh
    "${_bb_bin}/work/consumer_junit_readers" "$<TARGET_FILE:vesk_fake_suite>"
    "$<TARGET_FILE:vesk_report_check>" "${_bb_messages}" "${_bb_messages_lane}" hostile_help_output
    ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(blackbox.consumer_junit_readers PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT}
    ENVIRONMENT VESK_FAKE=hostile_help_output)
else()
  message(STATUS "bash, node, npm or /usr/bin/python3 missing: blackbox.consumer_junit_readers is not registered")
endif()

# A CLI path that holds a backslash (an ordinary character in a POSIX file name), quotes and a
# dollar sign is used exactly as given. The decoy is the fake with a name it does not know, so
# that every case that starts it fails.
if(VESK_BASH AND NOT WIN32)
  set(_bb_odd "${_bb_bin}/odd\\cli \"dir\" $HOME")
  vesk_blackbox_suite(vesk_blackbox_suite_odd_path "${_bb_odd}/vesk.exe")
  add_test(NAME blackbox.cli_path_kept_as_given COMMAND ${VESK_BASH} ${_bb_dir}/odd_cli_path.sh
    "${_bb_bin}/work/odd_cli_path" $<TARGET_FILE:vesk_blackbox_suite_odd_path> $<TARGET_FILE:${VESK_HANDOFF_STAND_IN}>
    $<TARGET_FILE:vesk_fake> "${_bb_odd}" "${_bb_bin}/odd/cli \"dir\" $HOME")
  set_tests_properties(blackbox.cli_path_kept_as_given PROPERTIES TIMEOUT 120 ENVIRONMENT VESK_FAKE=decoy)
endif()

add_test(NAME blackbox.cli_path_line_break_refused COMMAND ${CMAKE_COMMAND} -P ${_bb_dir}/cli_path_line_break.cmake)
set_tests_properties(blackbox.cli_path_line_break_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "VESK_CLI_PATH holds a line break, [^\n]*: /opt/vesk" TIMEOUT 60)
