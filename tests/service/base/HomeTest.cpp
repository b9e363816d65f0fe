#include "service/base/Home.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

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

// A home another user could swap is refused before the service serves on
// it: every folder on the way, links followed, is this user's or root's,
// and none may be written by another user, but for a sticky one above the
// home (as /tmp is). The test's own folder lies under such a /tmp.
TEST(HomeTest, CheckReachRefusesAHomeAnotherUserCouldSwap) {
  const struct {
    const char* why;
    std::map<std::string, mode_t> folders;  // made in this order, with these modes
    std::map<std::string, std::string> links;
    std::string home;
    std::string through;  // the folder named in the refusal; "" when it is served
  } kCases[] = {
      {"owner-only folders", {{"a", 0700}, {"a/home", 0700}}, {}, "a/home", ""},
      {"folders others may read", {{"a", 0755}, {"a/home", 0755}}, {}, "a/home", ""},
      {"a home not made yet, under a safe folder", {{"a", 0700}}, {}, "a/b/home", ""},
      {"a folder others may write", {{"a", 0777}, {"a/home", 0700}}, {}, "a/home", "a"},
      {"a sticky folder above the home", {{"a", 01777}, {"a/home", 0700}}, {}, "a/home", ""},
      {"a sticky home others may write", {{"a", 0700}, {"a/home", 01777}}, {}, "a/home", "a/home"},
      {"a home others may write", {{"a", 0700}, {"a/home", 0707}}, {}, "a/home", "a/home"},
      {"a link to a safe home", {{"a", 0700}, {"a/real", 0700}}, {{"a/home", "real"}}, "a/home", ""},
      {"a link to a home under an open folder",
       {{"a", 0700}, {"open", 0777}, {"open/real", 0700}},
       {{"a/home", "../open/real"}},
       "a/home",
       "open"},
      {"a link in an open folder", {{"open", 0777}, {"real", 0700}}, {{"open/home", "../real"}}, "open/home", "open"},
      {"a folder beyond a link", {{"open", 0777}, {"open/b", 0700}}, {{"hop", "open/b"}}, "hop/home", "open"},
      {"a loop of links", {}, {{"x", "y"}, {"y", "x"}}, "x/home", "links"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::vector<std::pair<fs::path, mode_t>> made;
    for (const auto& [folder, mode] : c.folders) {
      fs::create_directories(dir.path() / folder);
      made.emplace_back(dir.path() / folder, mode);
    }
    // Deepest first, so a folder is still open while its children are made.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      ASSERT_EQ(0, ::chmod(it->first.c_str(), it->second));
    }
    for (const auto& [at, target] : c.links) {
      fs::create_symlink(target, dir.path() / at);
    }
    const Home home(dir.path() / c.home);
    if (c.through.empty()) {
      EXPECT_NO_THROW(home.checkReach());
    } else if (c.through == "links") {
      EXPECT_EQ("the home " + home.path().string() + " is reached through too many links",
                sentenceOf<HomeError>([&] { home.checkReach(); }));
    } else {
      EXPECT_EQ("the home " + home.path().string() + " is reached through " + (dir.path() / c.through).string() +
                    ", which another user may change — put the home where only you can change the folders above it",
                sentenceOf<HomeError>([&] { home.checkReach(); }));
    }
    for (const auto& [folder, mode] : made) {
      ::chmod(folder.c_str(), 0700);
    }
  }
}

// A folder its group may write is another user's to swap, unless the group
// is the user's own private one (named as the user, no other member), as
// systems that give each user such a group make new folders.
TEST(HomeTest, CheckReachTellsTheUsersOwnPrivateGroupFromAnother) {
  const auto refusal = [](const Home& home, const fs::path& through) {
    return "the home " + home.path().string() + " is reached through " + through.string() +
           ", which another user may change — put the home where only you can change the folders above it";
  };
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "home");
  ::chmod((dir.path() / "a" / "home").c_str(), 0700);
  ASSERT_EQ(0, ::chmod((dir.path() / "a").c_str(), 0770));
  const Home home(dir.path() / "a" / "home");

  const struct passwd* user = ::getpwuid(::geteuid());
  const struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(nullptr, user);
  bool privateGroup = own != nullptr && std::strcmp(own->gr_name, user->pw_name) == 0;
  for (char** member = own != nullptr ? own->gr_mem : nullptr; privateGroup && *member != nullptr; ++member) {
    privateGroup = std::strcmp(*member, user->pw_name) == 0;
  }
  if (privateGroup) {
    EXPECT_NO_THROW(home.checkReach());
  } else {
    EXPECT_EQ(refusal(home, dir.path() / "a"), sentenceOf<HomeError>([&] { home.checkReach(); }));
  }

  // Another group: root can give the folder to any; another user only to a
  // group of their own other than their primary one.
  gid_t other = 65534;
  if (::geteuid() != 0) {
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    other = ::getegid();
    for (int i = 0; i < count; ++i) {
      if (groups[i] != ::getegid()) {
        other = groups[i];
      }
    }
    if (other == ::getegid()) {
      GTEST_SKIP() << "this user is in no group but their own";
    }
  }
  ASSERT_EQ(0, ::chown((dir.path() / "a").c_str(), static_cast<uid_t>(-1), other));
  ASSERT_EQ(0, ::chmod((dir.path() / "a").c_str(), 0770));
  EXPECT_EQ(refusal(home, dir.path() / "a"), sentenceOf<HomeError>([&] { home.checkReach(); }));
}

// A folder on the way that belongs to another user is theirs to swap;
// root's are not. Only root can give a folder away.
TEST(HomeTest, CheckReachRefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  TempDir dir;
  fs::create_directories(dir.path() / "theirs" / "home");
  ASSERT_EQ(0, ::chown((dir.path() / "theirs").c_str(), 65534, 65534));
  EXPECT_EQ("the home " + (dir.path() / "theirs" / "home").string() + " is reached through " +
                (dir.path() / "theirs").string() +
                ", which another user may change — put the home where only you can change the folders above it",
            sentenceOf<HomeError>([&] { Home(dir.path() / "theirs" / "home").checkReach(); }));
  ASSERT_EQ(0, ::chown((dir.path() / "theirs").c_str(), 0, 0));
  ASSERT_EQ(0, ::chown((dir.path() / "theirs" / "home").c_str(), 65534, 65534));
  EXPECT_EQ("the home " + (dir.path() / "theirs" / "home").string() + " is reached through " +
                (dir.path() / "theirs" / "home").string() +
                ", which another user may change — put the home where only you can change the folders above it",
            sentenceOf<HomeError>([&] { Home(dir.path() / "theirs" / "home").checkReach(); }));
}

// A link in a sticky folder is its owner's to change, whoever may write the
// folder: another user's link there is refused, this user's followed.
TEST(HomeTest, CheckReachRefusesAnotherUsersLinkInAStickyFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  TempDir dir;
  fs::create_directories(dir.path() / "sticky");
  fs::create_directories(dir.path() / "real");
  ASSERT_EQ(0, ::chmod((dir.path() / "sticky").c_str(), 01777));
  ASSERT_EQ(0, ::chmod((dir.path() / "real").c_str(), 0700));
  fs::create_symlink("../real", dir.path() / "sticky" / "mine");
  fs::create_symlink("../real", dir.path() / "sticky" / "theirs");
  ASSERT_EQ(0, ::lchown((dir.path() / "sticky" / "theirs").c_str(), 65534, 65534));
  EXPECT_NO_THROW(Home(dir.path() / "sticky" / "mine").checkReach());
  EXPECT_EQ("the home " + (dir.path() / "sticky" / "theirs").string() + " is reached through " +
                (dir.path() / "sticky" / "theirs").string() +
                ", which another user may change — put the home where only you can change the folders above it",
            sentenceOf<HomeError>([&] { Home(dir.path() / "sticky" / "theirs").checkReach(); }));
}

}  // namespace
}  // namespace vellacort::service
