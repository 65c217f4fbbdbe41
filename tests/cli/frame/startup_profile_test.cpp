#include "cli/frame/startup_profile.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quillbox::cli {
namespace {

TEST(StartupProfile, NearestRankPercentilesAndDurations) {
  std::vector<std::uint64_t> twenty(20);
  std::iota(twenty.begin(), twenty.end(), 1);
  EXPECT_EQ(nearest_rank_percentile(twenty, 95), 19u);  // index 18
  EXPECT_EQ(nearest_rank_percentile(twenty, 99), 20u);  // index 19
  std::vector<std::uint64_t> one{7};
  EXPECT_EQ(nearest_rank_percentile(one, 95), 7u);
  EXPECT_EQ(nearest_rank_percentile(one, 99), 7u);

  const std::pair<std::uint64_t, const char*> durations[] = {
      {0, "0s"},
      {999, "999ns"},
      {1000001, "1.000001ms"},
      {1500000000, "1.5s"},
      {90000000000, "1m30s"},
      {3600000000000, "1h0m0s"},
  };
  for (auto [nanos, text] : durations) EXPECT_EQ(format_startup_duration(nanos), text) << nanos;
}

}  // namespace
}  // namespace quillbox::cli
