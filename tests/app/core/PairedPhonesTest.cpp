// How many phones a home has, read from its own "devices.json" while the
// service does not answer: a count only from a whole list of records, and
// unknown (never none) for anything torn, broken, too large or not a file.
#include "app/core/PairedPhones.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

const std::string kRecord = R"({"deviceID":"d1","name":"Kitchen phone","recovery":["a:b"],"pairedAt":1})";

TEST(PairedPhonesTest, OnlyAWholeListOfRecordsGivesACount) {
  const struct {
    const char* why;
    std::string text;
    std::optional<qsizetype> count;
  } kCases[] = {
      {"none", "[]", 0},
      {"one", "[" + kRecord + "]", 1},
      {"two, spaced and escaped", "[ " + kRecord + " ,\n" + R"({"deviceID":"d\/2"})" + " ]\n", 2},
      {"cut short", "[" + kRecord.substr(0, 30), std::nullopt},
      {"cut after a record", "[" + kRecord + ",", std::nullopt},
      {"empty", "", std::nullopt},
      {"an object", "{}", std::nullopt},
      {"a record without its id", R"([{"name":"x"}])", std::nullopt},
      {"an id that is no text", R"([{"deviceID":7}])", std::nullopt},
      {"a list in a list", "[[]]", std::nullopt},
      {"nested past the bound", "[{\"deviceID\":\"d\",\"x\":" + std::string(20, '[') + std::string(20, ']') + "}]",
       std::nullopt},
      {"bytes that are not UTF-8", "[{\"deviceID\":\"\xff\"}]", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PairedPhones::fromText(c.text), c.count);
  }
}

TEST(PairedPhonesTest, AHomeOrFileThatIsNotThereHasNoPhoneAndOneThatCannotBeReadIsUnknown) {
  testing::TempDir dir;
  const auto home = dir.path() / "home";
  EXPECT_EQ(PairedPhones::count({}), std::nullopt);
  EXPECT_EQ(PairedPhones::count(home), 0);  // never made: a first run
  std::filesystem::create_directories(home);
  EXPECT_EQ(PairedPhones::count(home), 0);
  std::ofstream(home / "devices.json") << "[" << kRecord << "]";
  EXPECT_EQ(PairedPhones::count(home), 1);

  // Past the cap, however whole.
  {
    std::ofstream big(home / "devices.json", std::ios::trunc);
    big << "[" << kRecord;
    for (std::size_t written = 0; written <= PairedPhones::kMaxBytes; written += kRecord.size() + 1) {
      big << "," << kRecord;
    }
    big << "]";
  }
  EXPECT_EQ(PairedPhones::count(home), std::nullopt);

  // A link in its place is never followed, a fifo never waited on.
  std::filesystem::remove(home / "devices.json");
  std::ofstream(dir.path() / "elsewhere.json") << "[" << kRecord << "]";
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", home / "devices.json");
  EXPECT_EQ(PairedPhones::count(home), std::nullopt);
  std::filesystem::remove(home / "devices.json");
  ASSERT_EQ(0, ::mkfifo((home / "devices.json").c_str(), 0600));
  EXPECT_EQ(PairedPhones::count(home), std::nullopt);
  std::filesystem::remove(home / "devices.json");
  std::filesystem::create_directory(home / "devices.json");
  EXPECT_EQ(PairedPhones::count(home), std::nullopt);
}

}  // namespace
}  // namespace vellacort::app
