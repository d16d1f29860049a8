# The helper programs' system part (helper.*), shared by the fake CLI and the test child, and the
# test child: one program for the process runner's tests and its benchmarks.
set(_child_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(vesk_test_helper STATIC ${_child_dir}/helper.hpp ${_child_dir}/helper.cpp
  ${_child_dir}/helper.${VESK_PLATFORM}.cpp ${_child_dir}/patterns.hpp)
target_include_directories(vesk_test_helper PUBLIC ${_child_dir})
# The text module: the wide conversions and quoting, without the process runner under test.
target_link_libraries(vesk_test_helper PUBLIC vesk_handoff_platform_text)
vesk_warnings(vesk_test_helper)

add_executable(vesk_test_child ${_child_dir}/child.cpp)
set_target_properties(vesk_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/self")
target_link_libraries(vesk_test_child PRIVATE vesk_test_helper)
vesk_warnings(vesk_test_child)
# The floor of the benchmarks' figure for a small child's run: it must start as fast as it can.
vesk_lean_program(vesk_test_child)
set(VESK_TEST_CHILD_PATH "${PROJECT_BINARY_DIR}/tests/self/vesk_test_child${CMAKE_EXECUTABLE_SUFFIX}")
