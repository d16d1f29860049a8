# Helpers of the black-box driver scripts (cmake -P): run the suite, mask, compare, report.

# Runner settings the developer's shell may hold; a black-box run sees only those it sets.
set(blackbox_runner_settings
  VESK_TEST_THREADS VESK_TEST_NOCAPTURE VESK_TEST_SHUFFLE VESK_TEST_SHUFFLE_SEED
  VESK_TEST_TIME_UNIT VESK_TEST_TIME_INTEGRATION VESK_TEST_TIME_DOC
  VESK_TEST_EXPERIMENTAL VESK_TEST_BACKTRACE VESK_TEST_KEEP_SCRATCH)

# blackbox_fail(text...): the pieces are joined without separators.
function(blackbox_fail)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND text "${ARGV${i}}")  # ARGVn keeps the semicolons of each piece
  endforeach()
  message(FATAL_ERROR "${text}")
endfunction()

# blackbox_execute(<name> [INPUT_FILE path] [STDOUT_FILE path] COMMAND ...)
# Runs the command and sets <name>_rc, <name>_out and <name>_err; standard output stays in the
# file <name>_out_file (${WORK_DIR}/<name>.stdout, or STDOUT_FILE, which is not read back).
# Output goes through files, not pipes: under wine, the wineserver that a child starts inherits
# pipes and would hold them open for seconds after the child has ended.
function(blackbox_execute name)
  cmake_parse_arguments(arg "" "INPUT_FILE;STDOUT_FILE" "COMMAND" ${ARGN})
  set(out_file "${WORK_DIR}/${name}.stdout")
  if(arg_STDOUT_FILE)
    set(out_file "${arg_STDOUT_FILE}")
  endif()
  set(err_file "${WORK_DIR}/${name}.stderr")
  set(input)
  if(arg_INPUT_FILE)
    set(input INPUT_FILE "${arg_INPUT_FILE}")
  endif()
  # Relative paths on the command line (a log file) land in the work directory.
  execute_process(COMMAND ${arg_COMMAND} ${input} OUTPUT_FILE "${out_file}" ERROR_FILE "${err_file}"
    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc)
  set(out "")
  if(NOT arg_STDOUT_FILE)
    file(READ "${out_file}" out)
  endif()
  file(READ "${err_file}" err)
  set(${name}_rc "${rc}" PARENT_SCOPE)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_out_file "${out_file}" PARENT_SCOPE)
endfunction()

# blackbox_run([STDOUT_FILE path]): blackbox_execute(suite ...) of
# ${EMULATOR} ${LAUNCHER} ${SUITE} ${ARGS}, with ${ENV} (NAME=VALUE items) set for the child alone.
macro(blackbox_run)
  set(unset)
  foreach(name IN LISTS blackbox_runner_settings)
    list(APPEND unset "--unset=${name}")
  endforeach()
  blackbox_execute(suite ${ARGN} COMMAND ${CMAKE_COMMAND} -E env ${unset} ${ENV} ${EMULATOR} ${LAUNCHER} ${SUITE} ${ARGS})
endmacro()

# Times change from run to run: the pretty summary and every JSON "exec_time".
function(blackbox_mask_times var)
  set(text "${${var}}")
  string(REGEX REPLACE "finished in [0-9]+\\.[0-9][0-9]s" "finished in N.NNs" text "${text}")
  string(REGEX REPLACE "\"exec_time\": [0-9.]+" "\"exec_time\": T" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Sorts every case line ("test {name} ... {result}") of a pretty report among themselves.
# Semicolons and square brackets would split or glue CMake list items, so they travel as
# placeholders meanwhile.
function(blackbox_sort_case_lines var)
  set(text "${${var}}")
  string(REPLACE ";" "@SEMI@" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  set(case_line "test [^\n]* \\.\\.\\. [^\n]*\n")
  string(REGEX MATCHALL "${case_line}" lines "${text}")
  string(REGEX REPLACE "(${case_line})+" "@CASES@" text "${text}")
  list(SORT lines)
  string(JOIN "" block ${lines})
  string(REPLACE "@CASES@" "${block}" text "${text}")
  string(REPLACE "@SEMI@" ";" text "${text}")
  string(REPLACE "@LB@" "[" text "${text}")
  string(REPLACE "@RB@" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Compares `actual` with the golden file; on a mismatch keeps the actual text next to the build
# and prints a diff. `label` names the stream in the message.
function(blackbox_compare label actual golden)
  # The unit tests' switch: rewrite the golden instead of comparing (review the diff).
  if("$ENV{VESK_UPDATE_GOLDEN}" STREQUAL "1")
    file(WRITE "${golden}" "${actual}")
    return()
  endif()
  file(READ "${golden}" expected)
  if(actual STREQUAL expected)
    return()
  endif()
  get_filename_component(name "${golden}" NAME)
  set(kept "${WORK_DIR}/${name}.actual")
  file(WRITE "${kept}" "${actual}")
  find_program(diff_program diff)
  if(diff_program)
    execute_process(COMMAND ${diff_program} -u "${golden}" "${kept}" OUTPUT_VARIABLE diff)
  else()
    set(diff "expected:\n${expected}\nactual:\n${actual}")
  endif()
  blackbox_fail("${label} differs from ${golden} (actual kept in ${kept}):\n${diff}")
endfunction()
