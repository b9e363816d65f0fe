// TempDir's promises: a private folder with a recognisable name under the
// system's temporary folder, a folder that cannot be made reported with the
// reason, and removal of everything in it even after the test took the
// owner's rights away.
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/SentenceOf.hpp"

namespace vellacort::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, IsAPrivateFolderUnderTheTemporaryFolder) {
  TempDir dir;
  EXPECT_TRUE(fs::equivalent(fs::temp_directory_path(), dir.path().parent_path())) << dir.path();
  EXPECT_EQ(0, dir.path().filename().string().rfind("vellacort-test-", 0)) << dir.path();
  EXPECT_EQ(fs::perms::owner_all, fs::status(dir.path()).permissions());
}

TEST(TempDirTest, IsRemovedWithWhateverTheTestLeftInIt) {
  const struct {
    const char* why;
    std::function<void(const fs::path&)> leave;
  } kCases[] = {
      {"nothing", [](const fs::path&) {}},
      {"files in folders",
       [](const fs::path& root) {
         fs::create_directories(root / "a" / "b");
         std::ofstream(root / "a" / "b" / "file") << "x";
       }},
      {"the owner's rights taken away",
       [](const fs::path& root) {
         std::ofstream(root / "file") << "x";
         fs::permissions(root, fs::perms::none);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::path path;
    {
      TempDir dir;
      path = dir.path();
      c.leave(path);
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(TempDirTest, AFolderThatCannotBeMadeIsReportedWithTheReason) {
  const char* before = ::getenv("TMPDIR");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // /proc is a folder nobody, not even root, can make folders in.
  ::setenv("TMPDIR", "/proc", 1);
  const std::string sentence = sentenceOf<std::runtime_error>([] { TempDir dir; });
  EXPECT_EQ(0, sentence.rfind("could not make a temporary directory: ", 0)) << sentence;
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace vellacort::testing
