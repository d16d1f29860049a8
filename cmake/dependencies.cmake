# Third-party code comes as CMake targets: the parent project's own where it defines them, else
# an installed package's (find_package in config mode: a distribution, vcpkg, a prefix named by
# <Name>_DIR). Only the Windows cross build on Debian, whose packages are built for the host,
# takes the distribution's files by path, and only here.

# nlohmann-json (header-only): nlohmann_json::nlohmann_json.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 CONFIG QUIET)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json AND CMAKE_CROSSCOMPILING)
  # The host's header (Debian: nlohmann-json3-dev). The cross build must not see the host's
  # /usr/include as a whole (glibc headers would shadow the mingw ones), so expose that one folder.
  find_file(VESK_HANDOFF_HOST_NLOHMANN_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(VESK_HANDOFF_HOST_NLOHMANN_JSON)
    get_filename_component(_vesk_nlohmann_dir "${VESK_HANDOFF_HOST_NLOHMANN_JSON}" DIRECTORY)
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/deps/include")
    file(CREATE_LINK "${_vesk_nlohmann_dir}" "${PROJECT_BINARY_DIR}/deps/include/nlohmann" SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${PROJECT_BINARY_DIR}/deps/include")
  endif()
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  message(FATAL_ERROR "nlohmann-json 3 was not found. Install it (Debian and Ubuntu: nlohmann-json3-dev; "
    "vcpkg: nlohmann-json), point nlohmann_json_DIR at its CMake files, or define the target "
    "nlohmann_json::nlohmann_json before adding this project.")
endif()

# GoogleTest (the project's own tests; the benchmarks' baseline): GTest::gtest_main.
if(VESK_HANDOFF_BUILD_TESTS OR VESK_HANDOFF_BUILD_BENCHMARKS)
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest CONFIG QUIET)
  endif()
  if(NOT TARGET GTest::gtest_main AND CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
    # Debian ships GoogleTest's sources (googletest); build them with the cross compiler. Their
    # CMake files define GTest::gtest_main themselves.
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
  if(VESK_HANDOFF_BUILD_TESTS AND NOT TARGET GTest::gtest_main)
    message(FATAL_ERROR "GoogleTest was not found. Install it (Debian and Ubuntu: libgtest-dev, or "
      "googletest for a cross build; vcpkg: gtest), point GTest_DIR at its CMake files, define the "
      "target GTest::gtest_main before adding this project, or set VESK_HANDOFF_BUILD_TESTS=OFF.")
  endif()
endif()

# Google Benchmark: benchmark::benchmark (without it the benchmarks are left out).
if(VESK_HANDOFF_BUILD_BENCHMARKS AND NOT TARGET benchmark::benchmark)
  find_package(benchmark CONFIG QUIET)
endif()
