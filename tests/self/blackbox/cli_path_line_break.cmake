# A CLI path with a line break is refused when configuring, with a message that names it.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/cli_path.cmake)
vesk_cli_path_definitions(no_target "/opt/vesk\nbuild/vesk.exe")
message(FATAL_ERROR "not refused")
