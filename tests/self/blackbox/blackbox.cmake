# What the black-box tests (harness.cmake) start besides the suite and the fake CLI: suites built
# against CLI paths where nothing or something odd lies, and a launcher without standard output;
# and the shell-driven black-box tests.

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

# ---- what the tests start ----------------------------------------------------------------

# Starts a program without standard output (reports_test.cpp).
add_executable(vesk_without_stdout ${_bb_dir}/without_stdout.cpp)
set_target_properties(vesk_without_stdout PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_bb_bin}")
target_link_libraries(vesk_without_stdout PRIVATE vesk_handoff_platform_text)  # platform/win32.hpp
vesk_warnings(vesk_without_stdout)
vesk_blackbox_program(without_stdout "$<TARGET_FILE:vesk_without_stdout>")

# A CLI path where nothing exists: the run itself fails, and the case says which command.
vesk_blackbox_suite(vesk_blackbox_suite_missing_cli "${_bb_bin}/no_cli_here/vesk.exe")
vesk_blackbox_program(missing_cli_suite "$<TARGET_FILE:vesk_blackbox_suite_missing_cli>")

find_program(VESK_BASH bash)

# The scratch of a failed case kept with the script that reruns its CLI, against the fake whose
# malformed-manifest case fails.
if(VESK_BASH)
  string(JSON _bb_case GET "${_bb_messages_json}" handoff_on_malformed_manifest case)
  add_test(NAME blackbox.keep_scratch COMMAND ${VESK_BASH} ${_bb_dir}/keep_scratch.sh "${_bb_bin}/work/keep_scratch"
    "$<TARGET_FILE:vesk_fake_suite>" ${_bb_case} ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(blackbox.keep_scratch PROPERTIES TIMEOUT ${VESK_TEST_TIMEOUT}
    ENVIRONMENT VESK_FAKE=handoff_on_malformed_manifest)
endif()

# ---- a CLI that misbehaves --------------------------------------------------------------

# The fake misbehaving (VESK_FAKE=misbehaviour, set by unruly.sh): the suite built against it
# must stay bounded, clear and clean whatever the CLI does.

# vesk_unruly_test(mode bound expect [--interrupt] ARGS...): see unruly.sh.
function(vesk_unruly_test name mode bound expect)
  if(NOT VESK_BASH)
    return()
  endif()
  add_test(NAME blackbox.unruly_${name} COMMAND ${VESK_BASH} ${_bb_dir}/unruly.sh ${mode}
    "${_bb_bin}/work/unruly_${name}" ${bound} "${expect}" ${ARGN})
  # Generous bounds: the suite's own limit is 20 s, and under wine every start is slow.
  math(EXPR timeout "${bound} + 120")
  # Empty, the setting keeps nothing, whatever the developer's shell holds: the temporary
  # directory must be empty after the run. 77: a run as another user that this build tree does
  # not let in.
  set_tests_properties(blackbox.unruly_${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77
    ENVIRONMENT VESK_TEST_KEEP_SCRATCH=)
endfunction()

set(_bb_unruly_suite ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vesk_fake_suite>)
# The one case with a time limit (20 s): a CLI that never ends fails it, bounded.
set(_bb_limited --exact handoff_child_defers_via_sentinel_exit_code)
set(_bb_unruly_failed "test handoff_child_defers_via_sentinel_exit_code ... FAILED")
foreach(mode sleep grandchild close_stdout ignore_term)
  vesk_unruly_test(${mode} ${mode} 90 "${_bb_unruly_failed}" -- ${_bb_unruly_suite} ${_bb_limited})
endforeach()
# A process left outside the child's process group ends with its run: holding nothing, in a
# case without a limit (the run ends at once); holding both outputs, in the case with the
# 20 s limit (it ends at the limit) and in a case without a limit, interrupted.
set(_bb_unlimited --exact handoff_none_when_manifest_missing_passes_through)
vesk_unruly_test(detach detach 60 "test handoff_none_when_manifest_missing_passes_through ... FAILED"
  -- ${_bb_unruly_suite} ${_bb_unlimited})
vesk_unruly_test(detach_holding detach_holding 90 "${_bb_unruly_failed}" -- ${_bb_unruly_suite} ${_bb_limited})
vesk_unruly_test(detach_interrupt detach_holding 60 "error: test run interrupted" --interrupt once
  -- ${_bb_unruly_suite} ${_bb_unlimited})
# 256 MiB on each stream: the failure message shows a head and a tail of it.
vesk_unruly_test(flood flood 240 "bytes left out" -- ${_bb_unruly_suite} ${_bb_unlimited})
# Natively and without sanitizers, whose shadow memory alone needs more address space than the
# limit.
if(NOT CMAKE_CROSSCOMPILING AND NOT VESK_HANDOFF_SANITIZE)
  # A trampoline marker, then 2 GiB on standard error, with 1 GiB of address space: the case
  # fails for lack of memory and says so, where an output counted as empty would pass it.
  vesk_unruly_test(out_of_memory forbidden 240 "the case ran out of memory" --address-space 1048576
    -- ${_bb_unruly_suite} ${_bb_unlimited})
endif()
# A crash fails the cases that start the CLI (natively the whole run; under wine, one case).
if(CMAKE_CROSSCOMPILING)
  set(_bb_crash_args --exact handoff_none_when_manifest_missing_passes_through)
else()
  set(_bb_crash_args)
endif()
vesk_unruly_test(crash crash 90 "test handoff_none_when_manifest_missing_passes_through ... FAILED"
  -- ${_bb_unruly_suite} ${_bb_crash_args})
# Interrupted while CLI children sleep on every worker: nothing of the run survives, and the
# report closes over the cases that finished. Two signals 1 ms apart: the first one counts.
set(_bb_interrupted "error: test run interrupted")
if(CMAKE_CROSSCOMPILING)
  set(_bb_twice_runs 2)  # each wine start costs
else()
  set(_bb_twice_runs 5)
endif()
vesk_unruly_test(interrupt sleep 60 "${_bb_interrupted}" --interrupt once --report junit
  -- ${_bb_unruly_suite} -Z unstable-options --format junit --test-threads 4)
vesk_unruly_test(interrupt_twice sleep 120 "${_bb_interrupted}" --interrupt twice ${_bb_twice_runs} --report pretty
  -- ${_bb_unruly_suite} --test-threads 4)
# Nothing of an interrupted run survives, not even the folders of cases that ended before and
# were to be kept.
vesk_unruly_test(interrupt_keeping_scratch sleep 60 "${_bb_interrupted}" --interrupt once
  -- ${_bb_unruly_suite} --test-threads 4)
if(TEST blackbox.unruly_interrupt_keeping_scratch)
  set_tests_properties(blackbox.unruly_interrupt_keeping_scratch PROPERTIES ENVIRONMENT VESK_TEST_KEEP_SCRATCH=all)
endif()
if(NOT WIN32)
  # timeout's own deadline sends its signal twice (to the suite and to its process group); a
  # hangup under nohup and SIGINT in a background job were ignored at start and stay so. Under wine the group would take wine's own processes along.
  vesk_unruly_test(interrupt_timeout sleep 240 "${_bb_interrupted}" --interrupt timeout 10 --report json
    -- ${_bb_unruly_suite} -Z unstable-options --format json --test-threads 4)
  vesk_unruly_test(interrupt_nohup sleep 60 "${_bb_interrupted}" --interrupt nohup --report pretty
    -- ${_bb_unruly_suite} --test-threads 1)
  # Trees a user cannot simply remove: a directory made read-only holding an unreadable one (as
  # a user: root could remove it anyway), a tree deeper than the descriptors the suite has, and
  # a home whose folder was made read-only, which the suite may not change: named instead.
  vesk_unruly_test(read_only read_only 90 "test result: FAILED" --as-nobody -- ${_bb_unruly_suite})
  vesk_unruly_test(deep deep 120 "test result: FAILED" --fds 32 -- ${_bb_unruly_suite} --test-threads 2)
  vesk_unruly_test(lock_tmp lock_tmp 90 "test result: FAILED" --as-nobody --left 2
    -- ${_bb_unruly_suite} --exact trampoline_forwards_to_new_binary)
endif()

# A CLI path that holds a backslash (an ordinary character in a POSIX file name), quotes and a
# dollar sign, and the decoy where the CLI would lie if they were mangled (cli_path_test.cpp).
if(NOT WIN32)
  set(_bb_odd "${_bb_bin}/odd\\cli \"dir\" $HOME")
  vesk_blackbox_suite(vesk_blackbox_suite_odd_path "${_bb_odd}/vesk.exe")
  vesk_blackbox_program(odd_path_suite "$<TARGET_FILE:vesk_blackbox_suite_odd_path>")
  vesk_blackbox_program(odd_path_cli "${_bb_odd}/vesk.exe")
  vesk_blackbox_program(odd_path_decoy "${_bb_bin}/odd/cli \"dir\" $HOME/vesk.exe")
endif()

# Too few descriptors: a case that cannot remove its directories leaves them to the run's end.
if(VESK_BASH AND NOT WIN32)
  add_test(NAME blackbox.few_descriptors_leave_no_directory COMMAND ${VESK_BASH}
    ${_bb_dir}/few_descriptors.sh $<TARGET_FILE:handoff_integration> "${_bb_bin}/work/few_descriptors")
  set_tests_properties(blackbox.few_descriptors_leave_no_directory PROPERTIES TIMEOUT 120
    ENVIRONMENT VESK_TEST_KEEP_SCRATCH=)
endif()
