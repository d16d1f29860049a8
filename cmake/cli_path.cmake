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
#   Gives `target` the generated header vesk_cli_path.hpp (from cli_path.hpp.in), whose raw
#   string literal `vesk_cli_path_text` holds the CLI's path exactly as given, and
#   `vesk_suite_guard_text` the guard's (POSIX: the program that guards each run; empty: the one
#   the build made; a name without a folder: that file beside the suite, as installed): a raw
#   literal takes every character but a line break as it is, so nothing is escaped by hand and
#   nothing changed (under wine the host's root becomes drive Z:). `cli` is an absolute path, or
#   else the name of a CMake target (it may be defined later) whose file is fixed by a generator
#   expression and which is built before `target`. fixtures/cli_path.cpp derives the forms the
#   suite uses.
function(vesk_cli_path_definitions target cli)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli_path/${target}")
  set(VESK_SUITE_GUARD_TEXT "${ARGV2}")
  set(drive)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(drive "Z:")  # wine shows the host's root as drive Z:
  endif()
  if(NOT IS_ABSOLUTE "${cli}")
    add_dependencies(${target} ${cli})
    # The template's values first, then the target's file when the build is generated.
    set(VESK_CLI_PATH_TEXT "${drive}$<TARGET_FILE:${cli}>")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/cli_path.hpp.in" "${dir}/vesk_cli_path.hpp.in" @ONLY)
    file(GENERATE OUTPUT "${dir}/vesk_cli_path.hpp" INPUT "${dir}/vesk_cli_path.hpp.in")
    file(GENERATE OUTPUT "${dir}/vesk_cli_path.txt" CONTENT "$<TARGET_FILE:${cli}>\n")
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
    set(VESK_CLI_PATH_TEXT "${drive}${cli}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/cli_path.hpp.in" "${dir}/vesk_cli_path.hpp" @ONLY)
    file(CONFIGURE OUTPUT "${dir}/vesk_cli_path.txt" CONTENT "@cli@\n" @ONLY)
  endif()
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()

# vesk_handoff_check_cli(cli)
#   Stops configuring unless `cli` (VESK_CLI_PATH, or the target the suite tests by default)
#   names a file called vesk.exe: the cases copy the CLI by its file name and look for vesk.exe
#   in its folder, so any other name fails them at run time, far from the cause. An absolute path
#   must name an existing file; anything else must be a CMake target, checked once the top
#   directory is done, as a parent may define its CLI after adding the suite.
function(vesk_handoff_check_cli cli)
  if(IS_ABSOLUTE "${cli}")
    if(NOT EXISTS "${cli}" OR IS_DIRECTORY "${cli}")
      message(FATAL_ERROR "VESK_CLI_PATH names ${cli}, where no file exists. Build that CLI first, or "
        "set VESK_CLI_PATH to the absolute path of an existing vesk.exe (or to a CMake target).")
    endif()
    cmake_path(GET cli FILENAME name)
    vesk_handoff_check_cli_name("${name}" "VESK_CLI_PATH names ${cli}, whose file name is ${name}"
      "Copy or rename the CLI to vesk.exe and name that file.")
  else()
    # Checked once the top directory is done; a deferred call reads its arguments only when it
    # runs, so the values of now wait in properties.
    set_property(GLOBAL PROPERTY VESK_HANDOFF_CLI_TARGET "${cli}")
    set_property(GLOBAL PROPERTY VESK_HANDOFF_CLI_GIVEN "${VESK_CLI_PATH}")
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vesk_handoff_check_cli_target)
  endif()
endfunction()

# vesk_handoff_check_cli_name(name what remedy): stops configuring, saying `what` and `remedy`,
# unless the file name `name` is vesk.exe.
function(vesk_handoff_check_cli_name name what remedy)
  set(wanted "${name}")
  if(WIN32)
    string(TOLOWER "${wanted}" wanted)  # Windows finds vesk.exe under any case
  endif()
  if(NOT wanted STREQUAL "vesk.exe")
    message(FATAL_ERROR "${what}, not vesk.exe: the cases copy the CLI by its file name and expect "
      "vesk.exe in its folder. ${remedy}")
  endif()
endfunction()

function(_vesk_handoff_check_cli_target)
  get_property(cli GLOBAL PROPERTY VESK_HANDOFF_CLI_TARGET)
  get_property(given_path GLOBAL PROPERTY VESK_HANDOFF_CLI_GIVEN)
  if(given_path)
    set(given "VESK_CLI_PATH is ${cli}")
  else()
    set(given "VESK_CLI_PATH is empty, so the suite tests the target ${cli}")
  endif()
  if(NOT TARGET "${cli}")
    message(FATAL_ERROR "${given}, but this build has no target of that name, and it is no absolute "
      "path. Set VESK_CLI_PATH to the absolute path of a vesk.exe or to the target that builds the CLI.")
  endif()
  get_target_property(aliased "${cli}" ALIASED_TARGET)
  if(aliased)
    set(cli "${aliased}")
  endif()
  get_target_property(type "${cli}" TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "${given}, which is no executable target (${type}).")
  endif()
  get_target_property(imported "${cli}" IMPORTED)
  if(imported)
    get_target_property(file "${cli}" IMPORTED_LOCATION)
    if(NOT file)
      return()  # by configuration only: known when the build is generated
    endif()
    cmake_path(GET file FILENAME name)
  else()
    set(name "${cli}")
    foreach(property OUTPUT_NAME RUNTIME_OUTPUT_NAME)  # the latter wins
      get_target_property(value "${cli}" ${property})
      if(value)
        set(name "${value}")
      endif()
    endforeach()
    get_target_property(suffix "${cli}" SUFFIX)
    if(NOT suffix)
      set(suffix "${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
    get_target_property(prefix "${cli}" PREFIX)
    if(NOT prefix)
      set(prefix "")
    endif()
    set(name "${prefix}${name}${suffix}")
  endif()
  if(name MATCHES "\\$<")
    return()  # a generator expression: known when the build is generated
  endif()
  vesk_handoff_check_cli_name("${name}" "${given}, whose file is ${name}"
    "Name the target's file so: set_target_properties(${cli} PROPERTIES OUTPUT_NAME vesk SUFFIX \".exe\")")
endfunction()
