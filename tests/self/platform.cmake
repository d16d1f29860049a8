# Tests of the platform part.

vesk_gtest(process_test process_test.cpp LIBS vesk_handoff_platform)
add_dependencies(process_test vesk_test_child)
vesk_path_definition(process_test VESK_TEST_CHILD "${VESK_TEST_CHILD_PATH}")
target_include_directories(process_test PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/child")

vesk_gtest(fs_test fs_test.cpp LIBS vesk_handoff_platform)

vesk_gtest(system_test system_test.cpp LIBS vesk_handoff_platform)
