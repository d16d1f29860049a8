# Runs the suite executable once and judges the run: exit status, standard output and standard
# error against goldens after masking, and optionally a checker fed with the standard output.
#
#   cmake -DSUITE=exe -DEXIT=status -DWORK_DIR=dir [-DEMULATOR=cmd] [-DLAUNCHER=exe] [-DARGS=a;b]
#         [-DENV=N=V;...] [-DGOLDEN=file] [-DERR_GOLDEN=file] [-DMASKS=sort_cases;dots;positions]
#         [-DSTDOUT_FILE=path] [-DCHECKER=exe -DCHECK=args] [-DLOG_FILE=name [-DLOG_GOLDEN=file]]
#         -P run_suite.cmake
#
# The suite runs in WORK_DIR, started through LAUNCHER when one is given. Without GOLDEN,
# CHECKER or STDOUT_FILE standard output must be empty; without ERR_GOLDEN, standard error must
# be empty. LOG_FILE (in WORK_DIR) must exist afterwards and equal LOG_GOLDEN, or without one
# hold nothing but lines of the result log.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

foreach(required SUITE EXIT WORK_DIR)
  if(NOT DEFINED ${required})
    blackbox_fail("run_suite.cmake needs -D${required}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")
if(LOG_FILE)
  file(REMOVE "${WORK_DIR}/${LOG_FILE}")
endif()

if(STDOUT_FILE)
  blackbox_run(STDOUT_FILE "${STDOUT_FILE}")
else()
  blackbox_run()
endif()
set(rc "${suite_rc}")
set(out "${suite_out}")
set(err "${suite_err}")
string(REPLACE ";" " " shown_command "${EMULATOR} ${LAUNCHER} ${SUITE} ${ARGS}")

if(NOT rc STREQUAL EXIT)
  blackbox_fail("${shown_command}: exit status ${rc}, expected ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()

if(ERR_GOLDEN)
  blackbox_compare("standard error" "${err}" "${ERR_GOLDEN}")
elseif(NOT err STREQUAL "")
  blackbox_fail("${shown_command}: unexpected standard error:\n${err}")
endif()

if(CHECKER)
  # The checker reads the output as a consumer would, byte for byte, from its standard input.
  blackbox_execute(check INPUT_FILE "${suite_out_file}" COMMAND ${EMULATOR} ${CHECKER} ${CHECK})
  if(NOT check_rc EQUAL 0)
    blackbox_fail("${shown_command}: the checker (${CHECK}) refused the output kept in ${suite_out_file}:\n"
                  "${check_out}${check_err}")
  endif()
endif()

if(GOLDEN)
  blackbox_mask_times(out)
  if("positions" IN_LIST MASKS)
    # Where the cases stand in their source file moves with every edit; the checker reads
    # the file and judges the numbers.
    string(REGEX REPLACE "\"(start_line|start_col|end_line|end_col)\": [0-9]+" "\"\\1\": N" out "${out}")
  endif()
  if("dots" IN_LIST MASKS)
    # One character per case in completion order: the ignored case's "i" may come anywhere.
    string(REGEX REPLACE "\n([.]*)i([.]*)\n" "\ni\\1\\2\n" out "${out}")
  endif()
  if("sort_cases" IN_LIST MASKS)
    # Cases on several threads end in any order.
    blackbox_sort_case_lines(out)
  endif()
  blackbox_compare("standard output" "${out}" "${GOLDEN}")
elseif(NOT CHECKER AND NOT STDOUT_FILE AND NOT out STREQUAL "")
  blackbox_fail("${shown_command}: unexpected standard output:\n${out}")
endif()

if(LOG_FILE)
  set(log_path "${WORK_DIR}/${LOG_FILE}")
  if(NOT EXISTS "${log_path}")
    blackbox_fail("${shown_command}: no log file ${log_path}")
  endif()
  file(READ "${log_path}" log)
  if(LOG_GOLDEN)
    blackbox_compare("the log file" "${log}" "${LOG_GOLDEN}")
  else()
    # One result or listed case per line, "{outcome} {name}" or "test {name}"; a line of any
    # report ("test {name} ... ok", a header, a summary, JSON, XML) breaks the pattern.
    string(REPLACE ";" "@SEMI@" lines "${log}")
    string(REPLACE "\n" ";" lines "${lines}")
    foreach(line IN LISTS lines)
      if(line STREQUAL "")
        continue()
      endif()
      if(NOT line MATCHES "^(ok|failed|ignored|test)( [^@]*)? [a-z_]+( <[0-9.]+s>)?$" OR line MATCHES " [.][.][.] ")
        blackbox_fail("${shown_command}: the log file holds more than log lines:\n${log}")
      endif()
    endforeach()
  endif()
endif()
