# Tests of the platform part.

# One child program serves every process test; its first argument picks the behaviour.
add_executable(vesk_test_child child/child.cpp)
set_target_properties(vesk_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
# The text module: the wide conversions and quoting, without the process runner under test.
target_link_libraries(vesk_test_child PRIVATE vesk_handoff_platform_text Threads::Threads)
vesk_warnings(vesk_test_child)

vesk_gtest(process_test process_test.cpp LIBS vesk_handoff_platform)
add_dependencies(process_test vesk_test_child)
vesk_path_definition(process_test VESK_TEST_CHILD "${CMAKE_CURRENT_BINARY_DIR}/vesk_test_child${CMAKE_EXECUTABLE_SUFFIX}")
target_include_directories(process_test PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/child")

vesk_gtest(fs_test fs_test.cpp LIBS vesk_handoff_platform)

vesk_gtest(system_test system_test.cpp LIBS vesk_handoff_platform)
