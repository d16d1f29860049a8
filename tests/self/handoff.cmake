# Tests of the handoff part: the library functions, and black-box runs of the stand-in CLI.
vesk_gtest(handoff_test handoff_test.cpp LIBS handoff)

vesk_gtest(stand_in_test stand_in_test.cpp LIBS vesk_json)
add_dependencies(stand_in_test vesk)
set(_stand_in "${VESK_STAND_IN_PATH}")
if(WIN32 AND CMAKE_CROSSCOMPILING AND _stand_in MATCHES "^/")
  # Under wine the host's root is drive Z:.
  set(_stand_in "Z:${_stand_in}")
endif()
target_compile_definitions(stand_in_test PRIVATE "VESK_STAND_IN_EXE=\"${_stand_in}\"")
