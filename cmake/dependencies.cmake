# Third-party code comes from the distribution's packages, never from copies in this tree.

# nlohmann-json is header-only. The cross build must not see the host's /usr/include as a
# whole (glibc headers would shadow the mingw ones), so expose just that one folder.
find_file(VESK_NLOHMANN_JSON_HPP nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
get_filename_component(_vesk_nlohmann_dir "${VESK_NLOHMANN_JSON_HPP}" DIRECTORY)
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/deps/include")
file(CREATE_LINK "${_vesk_nlohmann_dir}" "${PROJECT_BINARY_DIR}/deps/include/nlohmann" SYMBOLIC)
add_library(vesk_handoff_json INTERFACE)
target_include_directories(vesk_handoff_json SYSTEM INTERFACE "${PROJECT_BINARY_DIR}/deps/include")

if(VESK_HANDOFF_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # Its CMake files define the GTest::gtest and GTest::gtest_main aliases themselves.
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
