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

# vesk_cli_path_definitions(target cli [guard])
#   Gives `target` the generated header vesk_cli_path.hpp, whose raw string literal
#   `vesk_cli_path_text` holds the CLI's path exactly as given, and `vesk_guard_path_text` the
#   guard's (POSIX: the program that guards each run, for a suite installed elsewhere; empty: the
#   one the build made): a raw literal takes every
#   character but a line break as it is, so nothing is escaped by hand and nothing changed
#   (under wine the host's root becomes drive Z:). `cli` is an absolute path, or else the name of
#   a CMake target (it may be defined later) whose file is fixed by a generator expression and
#   which is built before `target`. fixtures/cli_path.cpp derives the forms the suite uses.
function(vesk_cli_path_definitions target cli)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli_path/${target}")
  set(open "// The CLI under test, as the build was given it (generated).\n#pragma once\n")
  string(APPEND open "inline constexpr char vesk_cli_path_text[] = R\"vesk_cli_path(")
  set(close ")vesk_cli_path\";\ninline constexpr char vesk_guard_path_text[] = R\"vesk_guard_path(${ARGV2})vesk_guard_path\";\n")
  set(drive)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(drive "Z:")  # wine shows the host's root as drive Z:
  endif()
  if(NOT IS_ABSOLUTE "${cli}")
    add_dependencies(${target} ${cli})
    file(GENERATE OUTPUT "${dir}/vesk_cli_path.hpp" CONTENT "${open}${drive}$<TARGET_FILE:${cli}>${close}")
  else()
    if(cli MATCHES "[\r\n]")
      message(FATAL_ERROR "VESK_CLI_PATH holds a line break, which the suite cannot pass on: ${cli}")
    endif()
    if(cli MATCHES "\\)vesk_cli_path\"")
      message(FATAL_ERROR "VESK_CLI_PATH holds the text )vesk_cli_path\", which ends the literal that embeds it: ${cli}")
    endif()
    if(NOT cli MATCHES "^/")
      set(drive)
    endif()
    # Substituted once, never read again as CMake code or a generator expression.
    set(vesk_cli_path_header "${open}${drive}${cli}${close}")
    file(CONFIGURE OUTPUT "${dir}/vesk_cli_path.hpp" CONTENT "@vesk_cli_path_header@" @ONLY)
  endif()
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
