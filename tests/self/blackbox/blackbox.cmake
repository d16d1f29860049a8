# What the black-box tests (harness.cmake) start besides the suite and the fake CLI: suites built
# against CLI paths where nothing or something odd lies, and a launcher without standard output.

set(_bb_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_bb_bin "${CMAKE_CURRENT_BINARY_DIR}/blackbox")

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

# A CLI path that holds a backslash (an ordinary character in a POSIX file name), quotes and a
# dollar sign, and the decoy where the CLI would lie if they were mangled (cli_path_test.cpp).
if(NOT WIN32)
  set(_bb_odd "${_bb_bin}/odd\\cli \"dir\" $HOME")
  vesk_blackbox_suite(vesk_blackbox_suite_odd_path "${_bb_odd}/vesk.exe")
  vesk_blackbox_program(odd_path_suite "$<TARGET_FILE:vesk_blackbox_suite_odd_path>")
  vesk_blackbox_program(odd_path_cli "${_bb_odd}/vesk.exe")
  vesk_blackbox_program(odd_path_decoy "${_bb_bin}/odd/cli \"dir\" $HOME/vesk.exe")
endif()
