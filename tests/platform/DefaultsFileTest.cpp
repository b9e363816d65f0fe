/*
 * Checks the settings store that keeps JSON values by key in one file. Values are set through one
 * object and read back through another on the same path, or the file itself is parsed, so the
 * tests see what reached the disk and not just memory. The damage tests put something unusable at
 * the path before the store is opened, because that is when it decides whether to set the file
 * aside or leave the disk alone. A fake clock fixes the time used in the name of a file set aside.
 */
#include "platform/DefaultsFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Files.hpp"
#include "support/Environment.hpp"
#include "support/FakeClock.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be read gives a marker text, so a failed comparison shows that it was missing
// instead of looking empty.
std::string contents(const fs::path& path) { return Files::readText(path).value_or("<missing>"); }

struct DefaultsFileTest : ::testing::Test {
  testing::TempDir dir;
  service::FakeClock clock;
  // The path is built from dir, so dir must be declared before it. The two folders in between do
  // not exist yet; the store has to create them when it saves.
  fs::path path = dir.path() / "config" / "Vellacort" / "defaults.json";
};

TEST_F(DefaultsFileTest, ValuesComeBackInANewRunWithTheirExactTypes) {
  // The values sit where types are easily lost: big is above the signed 64-bit range, and 1.0
  // would turn into a whole number if written without its fraction.
  const std::map<std::string, json> kValues = {
      {"log.plainEnglish", false},
      {"count", 3},
      {"big", std::uint64_t{18446744073709551615u}},
      {"negative", -7},
      {"ratio", 1.0},
      {"text", "é and \"quotes\""},
      {"updates.later", {{"version", "1.2.0"}, {"at", 1700000000}}},
      {"list", json::array({1, "two", nullptr})},
  };
  {
    // The inner block ends this object before the second one opens the file, as a new run of the
    // program would.
    DefaultsFile defaults(path, clock);
    for (const auto& [key, value] : kValues) {
      defaults.setValue(key, value);
    }
  }
  DefaultsFile again(path, clock);
  for (const auto& [key, value] : kValues) {
    SCOPED_TRACE(key);
    const auto read = again.value(key);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, value);
    // A whole number stays whole and a fraction a fraction; JSON has no
    // finer types than these.
    EXPECT_STREQ(read->type_name(), value.type_name());
    // type_name says "number" for whole numbers and fractions alike, and 1 equals 1.0 in a JSON
    // comparison, so the fraction needs its own check.
    EXPECT_EQ(read->is_number_float(), value.is_number_float());
  }
  EXPECT_EQ(again.value("missing"), std::nullopt);
}

TEST_F(DefaultsFileTest, TheFileIsOwnerOnlyAndRemovingForgets) {
  DefaultsFile defaults(path, clock);
  defaults.setValue("home.phonePreview", true);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  defaults.remove("home.phonePreview");
  // Removing a key that was never set does nothing harmful.
  defaults.remove("never.set");
  EXPECT_EQ(defaults.value("home.phonePreview"), std::nullopt);
  // Removing the last key leaves a file with an empty object; the file itself is not deleted.
  EXPECT_EQ(json::parse(contents(path)), json::object());
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST_F(DefaultsFileTest, ADamagedFileIsSetAsideBeforeAnythingIsWritten) {
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"cut short", R"({"log.plainEnglish": fal)"},
      {"not an object", "[true]"},
      {"nested past any setting", std::string(100, '[') + std::string(100, ']')},
      {"not UTF-8", "{\"a\": \"\xff\"}"},
      {"larger than settings grow", "{\"a\": \"" + std::string(DefaultsFile::kMaxBytes, 'x') + "\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Clears what the previous case left behind, so the file found aside must come from this one.
    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    std::ofstream(path) << c.text;
    clock.advance(1);
    DefaultsFile defaults(path, clock);
    EXPECT_EQ(defaults.value("log.plainEnglish"), std::nullopt);
    // The name of the file set aside ends in the clock's whole seconds, and advancing the clock
    // gives each case a name of its own.
    const fs::path aside = path.string() + ".bad-" + std::to_string(clock.nowSeconds());
    // The damaged text is kept byte for byte, so nothing is lost when the next save writes a new
    // file.
    EXPECT_EQ(contents(aside), c.text);
    defaults.setValue("log.plainEnglish", true);
    EXPECT_EQ(json::parse(contents(path)), (json{{"log.plainEnglish", true}}));
  }
}

TEST_F(DefaultsFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder where the file should be: it exists, and cannot be read as one.
  fs::create_directories(path);
  DefaultsFile defaults(path, clock);
  defaults.setValue("log.plainEnglish", false);
  // This run keeps the setting; the disk is left as it was.
  EXPECT_EQ(defaults.value("log.plainEnglish"), json(false));
  // A save that renamed a new file into place, or moved the folder aside, would show up here.
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_empty(path.parent_path() / "defaults.json"));
}

TEST_F(DefaultsFileTest, AValueThatIsNotJsonIsDroppedAndTheRestStillSave) {
  DefaultsFile defaults(path, clock);
  // These bytes are not UTF-8, and the JSON library refuses to write them. If the value stayed in
  // memory, every later save of the whole object would fail with it, so it has to be dropped at
  // once.
  defaults.setValue("bad", std::string("\xff\xfe"));
  defaults.setValue("good", 1);
  EXPECT_EQ(defaults.value("bad"), std::nullopt);
  EXPECT_EQ(json::parse(contents(path)), (json{{"good", 1}}));
}

TEST(DefaultsFilePlaceTest, TheFileLivesInTheConfigurationFolder) {
  EXPECT_EQ(DefaultsFile::standardPath(testing::environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/a"}})),
            fs::path("/cfg/Vellacort/defaults.json"));
  // An XDG_CONFIG_HOME that is set but empty counts as unset, so the path falls back to .config
  // under HOME.
  EXPECT_EQ(DefaultsFile::standardPath(testing::environment({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}})),
            fs::path("/home/a/.config/Vellacort/defaults.json"));
}

}  // namespace
}  // namespace vellacort::platform
