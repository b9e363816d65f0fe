#include "support/FolderSync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/Poll.hpp"
#include "support/TempDir.hpp"

namespace vellacort::testing {
namespace {

namespace fs = std::filesystem;

std::string bytesIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// kInTime bounds each wait, far past the program's pace.
constexpr std::chrono::seconds kInTime{30};

// Files written or removed on either side reach the other; the counter is
// copied before the records it counts, so a record whole on the other side
// always finds its counter there first; what was changed on both sides
// keeps the newer; locks, temporary files and set-aside entries stay put.
TEST(FolderSyncTest, KeepsTwoFoldersInStepCounterFirstAndLeavesWhatIsNoOnesToCarry) {
  TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const fs::path record = fs::path("zones") / "7a" / "records" / "7265";
  putFile(a / record, std::string(64, 'r'));
  putFile(a / "seq", "7\n");
  putFile(a / "lock", "");
  putFile(a / "seq.tmp", "8\n");
  putFile(a / (record.string() + "~"), "aside");
  FolderSync sync(a, b, {std::chrono::milliseconds(20), std::chrono::milliseconds(50)});
  ASSERT_TRUE(pollUntil([&] { return bytesIn(b / record) == std::string(64, 'r'); }, kInTime));
  EXPECT_EQ("7\n", bytesIn(b / "seq"));  // already there when the record was whole

  putFile(b / "seq", "9\n");
  fs::remove(b / record);
  ASSERT_TRUE(pollUntil([&] { return bytesIn(a / "seq") == "9\n" && !fs::exists(a / record); }, kInTime));
  for (const fs::path& mine : {fs::path("lock"), fs::path("seq.tmp"), fs::path(record.string() + "~")}) {
    EXPECT_FALSE(fs::exists(b / mine)) << mine;
  }
  EXPECT_GT(sync.copied(), 0u);
}

}  // namespace
}  // namespace vellacort::testing
