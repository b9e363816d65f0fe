#include "service/base/Home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::service {
namespace {

namespace fs = std::filesystem;
using testing::sentenceOf;
using vellacort::testing::TempDir;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
  return info.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// kCap is a cap far past any file these tests write.
constexpr std::size_t kCap = 1024;

TEST(HomeTest, ResolvesFromTheEnvironment) {
  const std::string cwd = fs::current_path().string();
  const struct {
    const char* why;
    std::map<std::string, std::string> environment;
    std::string expected;
  } kCases[] = {
      {"VELLACORT_HOME wins", {{"VELLACORT_HOME", "/srv/vc"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/srv/vc"},
      {"relative VELLACORT_HOME is taken against the current folder",
       {{"VELLACORT_HOME", "rel/home"}, {"HOME", "/h"}},
       cwd + "/rel/home"},
      {"no tilde expansion", {{"VELLACORT_HOME", "~/vc"}, {"HOME", "/h"}}, cwd + "/~/vc"},
      {"empty VELLACORT_HOME counts as unset", {{"VELLACORT_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/Vellacort"},
      {"absolute XDG_DATA_HOME", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}, "/data/Vellacort"},
      {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}}, "/h/.local/share/Vellacort"},
      {"empty XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/Vellacort"},
      {"nothing set but HOME", {{"HOME", "/h"}}, "/h/.local/share/Vellacort"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Home home = Home::resolve([&](const char* key) -> std::optional<std::string> {
      auto found = c.environment.find(key);
      if (found == c.environment.end()) {
        return std::nullopt;
      }
      return found->second;
    });
    EXPECT_EQ(fs::path(c.expected), home.path());
  }
}

TEST(HomeTest, FileNamesOneComponentInside) {
  Home home("/srv/vc");
  EXPECT_EQ(fs::path("/srv/vc/config.json"), home.file("config.json"));
}

TEST(HomeTest, ReadTellsAbsentFromUnreadable) {
  TempDir dir;
  Home home(dir.path());
  EXPECT_FALSE(home.read("absent.json", kCap).has_value());

  writeFile(dir.path() / "empty", "", 0600);
  auto empty = home.read("empty", kCap);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  writeFile(dir.path() / "data", "hello\n", 0600);
  EXPECT_EQ(std::optional<std::string>("hello\n"), home.readText("data", kCap));

  fs::create_directory(dir.path() / "folder");
  EXPECT_THROW(home.read("folder", kCap), HomeError);

  if (::geteuid() != 0) {  // root reads through any mode
    writeFile(dir.path() / "locked", "secret", 0000);
    EXPECT_THROW(home.read("locked", kCap), HomeError);
  }
}

TEST(HomeTest, SetAsideMovesAFileOutOfTheWayNeverOverAnother) {
  TempDir dir;
  Home home(dir.path());
  writeFile(dir.path() / "devices.json", "first", 0600);
  EXPECT_EQ(std::optional<std::string>("devices.json.bad-1700000000"), home.setAside("devices.json", 1700000000));
  EXPECT_FALSE(fs::exists(dir.path() / "devices.json"));
  EXPECT_EQ(std::optional<std::string>("first"), home.readText("devices.json.bad-1700000000", kCap));

  // A second file set aside in the same second keeps its place, and the
  // first one set aside is not lost under it.
  writeFile(dir.path() / "devices.json", "second", 0600);
  EXPECT_EQ(std::nullopt, home.setAside("devices.json", 1700000000));
  EXPECT_EQ(std::optional<std::string>("second"), home.readText("devices.json", kCap));
  EXPECT_EQ(std::optional<std::string>("first"), home.readText("devices.json.bad-1700000000", kCap));

  EXPECT_EQ(std::nullopt, home.setAside("absent.json", 1700000000));
}

TEST(HomeTest, WriteAtomicallyLeavesExactlyTheDataWithOwnerOnlyMode) {
  TempDir dir;
  Home home(dir.path());
  home.writeAtomically("config.json", std::string_view("{\"a\":1}"));
  EXPECT_EQ(std::optional<std::string>("{\"a\":1}"), home.readText("config.json", kCap));
  EXPECT_EQ(0600u, modeOf(dir.path() / "config.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));

  // Over a file anyone could read, and over a stale temporary left by a crash.
  writeFile(dir.path() / "devices.json", "old", 0644);
  writeFile(dir.path() / "devices.json.tmp", "stale", 0666);
  home.writeAtomically("devices.json", std::string_view("new"));
  EXPECT_EQ(std::optional<std::string>("new"), home.readText("devices.json", kCap));
  EXPECT_EQ(0600u, modeOf(dir.path() / "devices.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "devices.json.tmp"));
}

TEST(HomeTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  Home home(dir.path());
  writeFile(dir.path() / "secrets.json", "old", 0600);
  // A folder where the rename must land makes the replace fail after the
  // temporary was written.
  fs::create_directory(dir.path() / "blocked");
  writeFile(dir.path() / "blocked" / "inner", "x", 0600);
  EXPECT_THROW(home.writeAtomically("blocked", std::string_view("data")), HomeError);
  EXPECT_FALSE(fs::exists(dir.path() / "blocked.tmp"));
  EXPECT_EQ(std::optional<std::string>("old"), home.readText("secrets.json", kCap));

  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(home.writeAtomically("secrets.json", std::string_view("new")), HomeError);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(std::optional<std::string>("old"), home.readText("secrets.json", kCap));
  }
}

TEST(HomeTest, EnsureMakesTightensAndRefuses) {
  TempDir dir;
  Home nested(dir.path() / "a" / "b" / "Vellacort");
  EXPECT_EQ(&nested, &nested.ensure());
  EXPECT_TRUE(fs::is_directory(nested.path()));
  EXPECT_EQ(0700u, modeOf(nested.path()));
  EXPECT_EQ(0700u, modeOf(dir.path() / "a"));

  ::chmod(nested.path().c_str(), 0755);
  nested.ensure();
  EXPECT_EQ(0700u, modeOf(nested.path()));

  writeFile(dir.path() / "plain", "not a folder", 0600);
  Home file(dir.path() / "plain");
  EXPECT_EQ("the home " + (dir.path() / "plain").string() + " exists and is not a folder",
            sentenceOf<HomeError>([&] { file.ensure(); }));
}

}  // namespace
}  // namespace vellacort::service
