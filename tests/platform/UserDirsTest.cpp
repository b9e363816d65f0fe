/*
 * Finds the Downloads folder under a made-up environment and a user-dirs.dirs file written afresh
 * for each case. Every row gives the file's text, the value of the environment variable and the
 * folder expected, and a value that cannot be used falls through to the next source.
 */
#include "platform/UserDirs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/Environment.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;

// The Downloads folder is found as the desktop's own programs find it: the
// environment, then the person's user-dirs.dirs (where a localised desktop
// names the folder in its language), then ~/Downloads.
TEST(UserDirsTest, TheDownloadsFolderIsFoundAsTheDesktopFindsIt) {
  const testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path config = dir.path() / "config";
  fs::create_directories(config);
  // The c after the accented letter is written \x63 because a hex escape takes in every hex digit
  // that follows it, and a plain c is one.
  const std::string kNamed =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n";
  const struct {
    const char* why;
    std::string file;  // user-dirs.dirs, none when empty
    // nullptr leaves the variable unset.
    const char* fromEnvironment;
    fs::path expected;
  } kCases[] = {
      {"the file, relative to home", kNamed, nullptr, home / "T\xC3\xA9l\xC3\xA9\x63hargements"},
      {"the environment first", kNamed, "/data/incoming", "/data/incoming"},
      {"a relative environment value is ignored", kNamed, "incoming", home / "T\xC3\xA9l\xC3\xA9\x63hargements"},
      {"an absolute path, blanks around the sign", "  XDG_DOWNLOAD_DIR = \"/srv/dl/\"\n", nullptr, "/srv/dl"},
      {"escaped quotes and backslashes", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\\\ x\"\n", nullptr,
       home / "My \"DL\" \\ x"},
      {"the last line that names it", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", nullptr,
       home / "b"},
      {"home itself, as a folder set aside is written", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", nullptr, home},
      {"a commented line", "#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", nullptr, home / "Downloads"},
      {"no quotes", "XDG_DOWNLOAD_DIR=$HOME/x\n", nullptr, home / "Downloads"},
      {"a relative path", "XDG_DOWNLOAD_DIR=\"x/y\"\n", nullptr, home / "Downloads"},
      {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\n", nullptr, home / "Downloads"},
      {"another variable", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", nullptr, home / "Downloads"},
      {"a file past the bound", kNamed + std::string(UserDirs::kMaxUserDirsBytes, '#'), nullptr, home / "Downloads"},
      {"no file", "", nullptr, home / "Downloads"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case starts without the file of the one before; removing a file that is not there is no
    // error.
    fs::remove(config / "user-dirs.dirs");
    if (!c.file.empty()) {
      // The unnamed stream closes at the end of this statement, so the text is on disk before
      // downloads reads it.
      std::ofstream(config / "user-dirs.dirs", std::ios::binary) << c.file;
    }
    // Both variables point into the temporary folder, which keeps the settings of whoever runs the
    // test out of the result.
    std::map<std::string, std::string> values{{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}};
    if (c.fromEnvironment != nullptr) {
      values["XDG_DOWNLOAD_DIR"] = c.fromEnvironment;
    }
    // Paths compare part by part, so a trailing slash counts: "/srv/dl/" in the file must come
    // back as "/srv/dl".
    EXPECT_EQ(UserDirs::downloads(testing::environment(values)), c.expected);
  }
}

}  // namespace
}  // namespace vellacort::platform
