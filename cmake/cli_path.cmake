# Paths of programs the tests start, as build constants in the form the built code sees.

# vesk_native_path(var path)
#   Sets `var` to `path` as the built programs see it: native separators, and under wine the
#   host's root as drive Z:.
function(vesk_native_path var path)
  set(native "${path}")
  if(WIN32)
    if(CMAKE_CROSSCOMPILING AND native MATCHES "^/")
      set(native "Z:${native}")
    endif()
    string(REPLACE "/" "\\" native "${native}")
  endif()
  set(${var} "${native}" PARENT_SCOPE)
endfunction()

# vesk_path_definition(target NAME path)
#   Defines NAME on `target` (PRIVATE) as a C string holding the native form of `path`.
function(vesk_path_definition target name path)
  vesk_native_path(native "${path}")
  string(REPLACE "\\" "\\\\" native_c "${native}")
  target_compile_definitions(${target} PRIVATE "${name}=\"${native_c}\"")
endfunction()

# vesk_cli_path_definitions(target path [NATIVE_PATH_VAR var])
#   Defines VESK_CLI_NATIVE (native separators: starts and copies the CLI) and VESK_CLI_FORWARD
#   (every backslash made '/': written into the host settings) on `target`, PRIVATE, so that
#   neither is computed at run time. With NATIVE_PATH_VAR, also sets `var` to the native form.
function(vesk_cli_path_definitions target path)
  cmake_parse_arguments(arg "" "NATIVE_PATH_VAR" "" ${ARGN})
  vesk_native_path(native "${path}")
  string(REPLACE "\\" "/" forward "${native}")
  vesk_path_definition(${target} VESK_CLI_NATIVE "${path}")
  target_compile_definitions(${target} PRIVATE "VESK_CLI_FORWARD=\"${forward}\"")
  if(arg_NATIVE_PATH_VAR)
    set(${arg_NATIVE_PATH_VAR} "${native}" PARENT_SCOPE)
  endif()
endfunction()
