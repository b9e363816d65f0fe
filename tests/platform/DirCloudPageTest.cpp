#include "platform/DirCloudPage.hpp"

#include <gtest/gtest.h>

namespace vellacort::platform {
namespace {

std::vector<DirCloudRecords::Listed> records(std::uint64_t first, std::uint64_t last, bool wanted = true) {
  std::vector<DirCloudRecords::Listed> out;
  for (std::uint64_t seq = first; seq <= last; ++seq) {
    out.push_back({"f" + std::to_string(seq), seq, seq, wanted});
  }
  return out;
}

std::vector<std::uint64_t> numbers(const DirCloudPage::Page& page) {
  std::vector<std::uint64_t> out;
  for (const auto& change : page.changes) {
    out.push_back(change.seq);
  }
  return out;
}

// A page ends where its token does not expire: past the horizon, or at it
// once every change up to it is in the page.
TEST(DirCloudPageTest, APageNeverEndsBelowTheHorizon) {
  const std::vector<DirCloudDeletions::Deletion> deletions = {{201, "gone"}, {205, "late"}};
  const auto first = DirCloudPage::cut(records(1, 150), deletions, 0, 205, 200, 100);
  EXPECT_EQ(150u, first.changes.size());
  EXPECT_TRUE(first.more);
  EXPECT_EQ(200u, first.next);
  const auto second = DirCloudPage::cut(records(1, 150), deletions, first.next, 205, 200, 100);
  EXPECT_EQ((std::vector<std::uint64_t>{201, 205}), numbers(second));
  EXPECT_FALSE(second.more);
  EXPECT_EQ(205u, second.next);

  // Above the horizon the page keeps its bound and ends on its last change.
  const auto bounded = DirCloudPage::cut(records(1, 150), {}, 0, 150, 0, 100);
  EXPECT_EQ(100u, bounded.changes.size());
  EXPECT_EQ(100u, bounded.next);
  // Records the owner does not want are no changes of its, and take no place.
  const auto mixed = [] {
    auto out = records(1, 100, false);
    auto mine = records(101, 103);
    out.insert(out.end(), mine.begin(), mine.end());
    return out;
  }();
  const auto wanted = DirCloudPage::cut(mixed, {}, 0, 103, 0, 2);
  EXPECT_EQ((std::vector<std::uint64_t>{101, 102}), numbers(wanted));
  EXPECT_EQ(102u, wanted.next);
  EXPECT_EQ((std::vector<std::uint64_t>{103}), numbers(DirCloudPage::cut(mixed, {}, wanted.next, 103, 0, 2)));
}

}  // namespace
}  // namespace vellacort::platform
