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

# vesk_cli_path_definitions(target cli)
#   Defines VESK_CLI_FORWARD on `target` (PRIVATE): the CLI's path with every backslash made '/'
#   (written into the host settings). `cli` is an absolute path, or else the name of a CMake
#   target (it may be defined later) whose file is fixed by a generator expression and which is
#   built before `target`. The native form (starts and
#   copies the CLI) is derived from it by the compiler, so neither is computed at run time.
function(vesk_cli_path_definitions target cli)
  if(NOT IS_ABSOLUTE "${cli}")
    set(forward "$<TARGET_FILE:${cli}>")
    if(WIN32 AND CMAKE_CROSSCOMPILING)
      set(forward "Z:${forward}")  # wine shows the host's root as drive Z:
    endif()
    add_dependencies(${target} ${cli})
  else()
    vesk_native_path(native "${cli}")
    string(REPLACE "\\" "/" forward "${native}")
  endif()
  target_compile_definitions(${target} PRIVATE "VESK_CLI_FORWARD=\"${forward}\"")
endfunction()
