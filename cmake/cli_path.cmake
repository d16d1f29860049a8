# The path of the CLI under test as build constants of a target.
#
# vesk_cli_path_definitions(target path [NATIVE_PATH_VAR var])
#   Defines VESK_CLI_NATIVE (native separators: starts and copies the CLI) and VESK_CLI_FORWARD
#   (every backslash made '/': written into the host settings) on `target`, PRIVATE, so that
#   neither is computed at run time. With NATIVE_PATH_VAR, also sets `var` to the native form.
function(vesk_cli_path_definitions target path)
  cmake_parse_arguments(arg "" "NATIVE_PATH_VAR" "" ${ARGN})
  set(cli "${path}")
  if(WIN32)
    if(CMAKE_CROSSCOMPILING AND cli MATCHES "^/")
      # Run under wine: the host's root is drive Z:.
      set(cli "Z:${cli}")
    endif()
    string(REPLACE "/" "\\" native "${cli}")
  else()
    set(native "${cli}")
  endif()
  string(REPLACE "\\" "/" forward "${native}")
  string(REPLACE "\\" "\\\\" native_c "${native}")
  target_compile_definitions(${target} PRIVATE
    "VESK_CLI_NATIVE=\"${native_c}\"" "VESK_CLI_FORWARD=\"${forward}\"")
  if(arg_NATIVE_PATH_VAR)
    set(${arg_NATIVE_PATH_VAR} "${native}" PARENT_SCOPE)
  endif()
endfunction()
