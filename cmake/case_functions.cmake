# The case functions of the case file: every line "void NAME() {" names one, its name at column 6.
# Included, it defines vesk_case_functions(); run as a script (cmake -DSOURCE=... -DOUTPUT=...
# -P case_functions.cmake), it writes a header with each function's name, line and column, so
# that the case table takes its positions from the file as it is at every build.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)  # a script starts with no policies set
endif()

# vesk_case_functions(source out_names out_lines): names in file order and their lines.
function(vesk_case_functions source out_names out_lines)
  file(READ "${source}" text)
  set(names)
  set(lines)
  set(consumed 0)  # lines before `rest`
  set(rest "${text}")
  while(TRUE)
    string(REGEX MATCH "(^|\n)void ([a-z_0-9]+)\\(\\) \\{" match "${rest}")
    if(NOT match)
      break()
    endif()
    set(name "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${match}" at)
    string(LENGTH "${match}" match_length)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks before_lines)
    if(match MATCHES "^\n")
      math(EXPR line "${consumed} + ${before_lines} + 2")
      math(EXPR consumed "${consumed} + ${before_lines} + 1")
    else()
      math(EXPR line "${consumed} + ${before_lines} + 1")
      math(EXPR consumed "${consumed} + ${before_lines}")
    endif()
    list(APPEND names "${name}")
    list(APPEND lines "${line}")
    math(EXPR next "${at} + ${match_length}")
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endwhile()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_lines} "${lines}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SOURCE AND DEFINED OUTPUT)
  vesk_case_functions("${SOURCE}" names lines)
  list(LENGTH names count)
  set(rows "")
  foreach(name line IN ZIP_LISTS names lines)
    string(APPEND rows "    {\"${name}\", ${line}, 6},\n")
  endforeach()
  set(header "// Made at build time from the case file: where each case function's name stands.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace case_positions {

struct position {
  std::string_view name;
  std::uint32_t line;
  std::uint32_t column;
};

inline constexpr std::array<position, ${count}> all{{
${rows}}};

}  // namespace case_positions
")
  # Rewritten only when it changes, so that an edit elsewhere in the file rebuilds nothing more.
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL header)
    file(WRITE "${OUTPUT}" "${header}")
  endif()
endif()
