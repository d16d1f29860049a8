# Helpers of the black-box driver scripts (cmake -P): run the suite, mask, compare, report.

# Runner settings the developer's shell may hold; a black-box run sees only those it sets.
set(blackbox_runner_settings
  VESK_TEST_THREADS VESK_TEST_NOCAPTURE VESK_TEST_SHUFFLE VESK_TEST_SHUFFLE_SEED
  VESK_TEST_TIME_UNIT VESK_TEST_TIME_INTEGRATION VESK_TEST_TIME_DOC
  VESK_TEST_EXPERIMENTAL VESK_TEST_BACKTRACE)

function(blackbox_fail text)
  message(FATAL_ERROR "${text}")
endfunction()

# blackbox_run(<rc_var> <out_var> <err_var> [STDOUT_FILE path])
# Runs ${EMULATOR} ${SUITE} ${ARGS} with ${ENV} (NAME=VALUE items) set for the child alone.
# With STDOUT_FILE the suite writes its standard output there and <out_var> is empty.
function(blackbox_run rc_var out_var err_var)
  cmake_parse_arguments(arg "" "STDOUT_FILE" "" ${ARGN})
  set(unset)
  foreach(name IN LISTS blackbox_runner_settings)
    list(APPEND unset "--unset=${name}")
  endforeach()
  set(command ${CMAKE_COMMAND} -E env ${unset} ${ENV} ${EMULATOR} ${SUITE} ${ARGS})
  if(arg_STDOUT_FILE)
    execute_process(COMMAND ${command} OUTPUT_FILE "${arg_STDOUT_FILE}"
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    set(out "")
  else()
    execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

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
