# Tests of the handoff part: the library functions, and black-box runs of the stand-in CLI (and
# of the fake CLI where it must be the stand-in).
vesk_gtest(handoff_test handoff_test.cpp LIBS vesk_handoff_functions)

vesk_gtest(stand_in_test stand_in_test.cpp LIBS vesk_handoff_platform nlohmann_json::nlohmann_json)
add_dependencies(stand_in_test ${VESK_HANDOFF_STAND_IN} vesk_fake)
vesk_path_definition(stand_in_test VESK_STAND_IN_EXE "${VESK_STAND_IN_PATH}")
vesk_path_definition(stand_in_test VESK_FAKE_EXE "${VESK_FAKE_PATH}")
