# One place for the warning set, so every target is held to the same bar; errors only with
# VESK_HANDOFF_WARNINGS_AS_ERRORS (this tree's own build).
function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<BOOL:${VESK_HANDOFF_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()

# A program that starts many times per run links the C++ runtime statically: binding its
# symbols at every start costs more than the program's own work (native GCC builds without
# sanitizers; the Windows lane links everything statically anyway, the clang lane by its preset).
function(vesk_static_runtime target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VESK_HANDOFF_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# A small program that starts many times per run: the static runtime, and, outside sanitizer
# builds (whose reports need symbols), no unused sections and no symbols, so that the file is
# small to copy and quick to load.
function(vesk_lean_program target)
  vesk_static_runtime(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VESK_HANDOFF_SANITIZE)
    target_link_options(${target} PRIVATE -s)
    if(NOT WIN32)
      target_link_options(${target} PRIVATE -Wl,--gc-sections)
    endif()
  endif()
endfunction()
