#include "support/FolderSync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// The writer on one side renames and removes while a pass lists that side:
// an entry gone between the listing and its reading is passed over, not
// thrown on (which ended the whole test program from the sync's thread),
// and a listing cut short by a folder gone is not taken for the removal of
// everything after it.
TEST(FolderSyncTest, AWriterRenamingAndRemovingMeanwhileNeitherStopsItNorRemovesWhatStays) {
  TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  const fs::path kept = fs::path("zones") / "7a" / "records" / "6b";
  putFile(a / kept, "kept");
  fs::create_directories(b);
  FolderSync sync(a, b, {std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
  ASSERT_TRUE(pollUntil([&] { return bytesIn(b / kept) == "kept"; }, kInTime));
  bool keptThroughout = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    const std::string name = std::to_string(round % 7);
    putFile(a / "seq.tmp", name);
    std::error_code ignored;
    fs::rename(a / "seq.tmp", a / "seq", ignored);
    const fs::path passing = a / "zones" / "7a" / "passing" / name;
    putFile(passing / "x", name);
    fs::remove_all(passing.parent_path(), ignored);
    keptThroughout = keptThroughout && fs::exists(b / kept, ignored);
  }
  EXPECT_TRUE(keptThroughout) << "a file that never changed was removed across";
  EXPECT_EQ("kept", bytesIn(b / kept));
}

}  // namespace
}  // namespace vellacort::testing
