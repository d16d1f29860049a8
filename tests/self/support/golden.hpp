// Golden texts of the unit tests, and the one switch that rewrites them.
#pragma once

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

// Compares `actual` with the golden file at `path`; with VESK_UPDATE_GOLDEN=1 in the
// environment, writes it there instead (the black-box goldens follow the same switch): review
// the diff before committing it.
inline void expect_golden(const std::filesystem::path& path, const std::string& actual) {
  const char* update = std::getenv("VESK_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path << " (VESK_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(actual, read_file(path)) << "golden " << path;
}

}  // namespace test_support
