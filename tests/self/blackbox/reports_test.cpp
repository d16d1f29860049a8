// The suite's reports, byte for byte, against goldens.
#include "golden.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

namespace blackbox {
namespace {

TEST(reports, list) {
  const auto& lane = this_lane();
  const auto result = run(lane.suite({"--list"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  test_support::expect_golden(lane.golden_dir / "list.txt", result.out);
}

}  // namespace
}  // namespace blackbox
