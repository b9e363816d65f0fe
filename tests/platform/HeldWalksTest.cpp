#include "platform/HeldWalks.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FolderSteps.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;

// A folder `a/b` below a root, holding files f0..f19 that name themselves.
class HeldWalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "a" / "b");
    for (int i = 0; i < 20; ++i) {
      std::ofstream(root() / "a" / "b" / ("f" + std::to_string(i))) << "f" << i;
    }
  }
  fs::path root() const { return dir_.path() / "cloud"; }
  fs::path file(int i) const { return root() / "a" / "b" / ("f" + std::to_string(i)); }

  // stepsToRead is how many steps reading the first `count` files takes.
  int stepsToRead(int count) const {
    int steps = 0;
    const FolderSteps counted([&steps] { ++steps; });
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ("f" + std::to_string(i), Files::readPlain(Beneath(root(), file(i)), 64).value_or("(none)"));
    }
    return steps;
  }

  testing::TempDir dir_;
};

// Within one call, each further file of a folder costs its own step and no
// walk to it: without the scope, every file walks from the root again.
TEST_F(HeldWalksTest, AFolderReachedOnceServesEveryFileInItForTheCall) {
  const int alone = stepsToRead(20) - stepsToRead(10);
  EXPECT_GE(alone, 20) << "each file walks on its own";
  const HeldWalks walks(root());
  stepsToRead(1);
  const int held = stepsToRead(20) - stepsToRead(10);
  EXPECT_EQ(10, held) << "one step a file, once its folder is held";
}

// A folder the call moves through Files is walked afresh after: the file
// under its old name is gone, as it is without the scope, and the place a
// new folder takes there is the new folder.
TEST_F(HeldWalksTest, AMoveMadeThroughFilesLetsTheHeldFoldersGo) {
  const HeldWalks walks(root());
  ASSERT_EQ("f0", Files::readPlain(Beneath(root(), file(0)), 64).value_or("(none)"));
  ASSERT_EQ(0, Files::moveUnder(Beneath(root(), root() / "a" / "b"), "b~"));
  EXPECT_EQ(std::nullopt, Files::readPlain(Beneath(root(), file(0)), 64));
  fs::create_directories(root() / "a" / "b");
  std::ofstream(file(0)) << "new";
  EXPECT_EQ("new", Files::readPlain(Beneath(root(), file(0)), 64).value_or("(none)"));
}

// The walks refuse what a walk alone refuses (a link on the way, a file in
// a folder's place, a way out of the root), with the same errno, and a walk
// that failed holds nothing: once the folder is there, it is reached.
TEST_F(HeldWalksTest, AHeldWalkRefusesWhatAWalkRefusesAndKeepsNoFailure) {
  fs::create_directories(dir_.path() / "outside");
  std::ofstream(dir_.path() / "outside" / "secret") << "secret";
  fs::create_directory_symlink(dir_.path() / "outside", root() / "a" / "link");
  std::ofstream(root() / "a" / "file") << "x";
  const fs::path kRefused[] = {root() / "a" / "link" / "secret", root() / "a" / "file" / "secret",
                               root() / "a" / "later" / "f", root() / "a" / ".." / ".." / "outside" / "secret",
                               root() / "a" / "link" / ".." / "b" / "f0"};
  for (const auto& path : kRefused) {
    SCOPED_TRACE(path);
    const int alone = Beneath(root(), path).error();
    ASSERT_NE(0, alone);
    const HeldWalks walks(root());
    EXPECT_EQ(alone, Beneath(root(), path).error());
  }
  const HeldWalks walks(root());
  EXPECT_EQ(ENOENT, Beneath(root(), root() / "a" / "later" / "f").error());
  fs::create_directories(root() / "a" / "later");
  std::ofstream(root() / "a" / "later" / "f") << "there";
  EXPECT_EQ("there", Files::readPlain(Beneath(root(), root() / "a" / "later" / "f"), 64).value_or("(none)"));
}

// A scope holds only its own root's walks; an inner one over the same root
// adds nothing, and each ends with its object.
TEST_F(HeldWalksTest, AScopeHoldsOnlyItsRootAndEndsWithItsObject) {
  const auto walkedAlone = [&] { return stepsToRead(2) - stepsToRead(1); };
  const int alone = walkedAlone();
  {
    const HeldWalks other(dir_.path() / "elsewhere");
    EXPECT_EQ(alone, walkedAlone());
  }
  {
    const HeldWalks walks(root());
    stepsToRead(1);  // the folders are held from here
    {
      const HeldWalks inner(root());
      EXPECT_EQ(1, walkedAlone());
    }
    EXPECT_EQ(1, walkedAlone());
  }
  EXPECT_EQ(alone, walkedAlone());
}

}  // namespace
}  // namespace vellacort::platform
