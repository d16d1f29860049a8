# One place for the warning set, so every target is held to the same bar.
function(vesk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /permissive-)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
  endif()
endfunction()

# A program that starts many times per run links the C++ runtime statically: binding its
# symbols at every start costs more than the program's own work (native GCC builds without
# sanitizers; the Windows lane links everything statically anyway).
function(vesk_static_runtime target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
