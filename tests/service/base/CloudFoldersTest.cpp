#include "service/base/CloudFolders.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.hpp"

namespace vellacort::service {
namespace {

namespace fs = std::filesystem;

// A folder is set up once and known from then on, in this run and the
// next; the memory keeps the newest folders only, written owner-only.
TEST(CloudFoldersTest, AFolderSetUpIsKnownToTheNextRunAndTheNewestAreKept) {
  testing::TempDir dir;
  const Home home(dir.path());
  const fs::path cloud = dir.path() / "drive" / "cloud";
  {
    CloudFolders folders(home, false);
    EXPECT_FALSE(folders.setUpBefore(cloud));
    EXPECT_FALSE(fs::exists(home.file(CloudFolders::kFile)));
    folders.remember(cloud, false);
    EXPECT_TRUE(folders.setUpBefore(cloud));
    EXPECT_TRUE(folders.setUpBefore(dir.path() / "drive" / "." / "cloud"));
    EXPECT_TRUE(folders.setUpBefore((dir.path() / "drive" / "cloud").string() + "/"));
    EXPECT_FALSE(folders.setUpBefore(dir.path() / "other"));
  }
  struct stat info {};
  ASSERT_EQ(0, ::stat(home.file(CloudFolders::kFile).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  CloudFolders later(home, false);
  EXPECT_TRUE(later.setUpBefore(cloud));
  for (std::size_t i = 0; i < CloudFolders::kMostKept; ++i) {
    later.remember(dir.path() / ("other-" + std::to_string(i)), false);
  }
  EXPECT_FALSE(CloudFolders(home, false).setUpBefore(cloud));
  EXPECT_TRUE(CloudFolders(home, false).setUpBefore(dir.path() / "other-0"));
}

// A folder a drive was seen mounted at stays one, in the next run too,
// however it is found later; the others never were.
TEST(CloudFoldersTest, AFolderSeenAsAMountPointStaysOne) {
  testing::TempDir dir;
  const Home home(dir.path());
  const fs::path nas = dir.path() / "nas";
  const fs::path local = dir.path() / "local";
  {
    CloudFolders folders(home, false);
    folders.remember(nas, false);
    folders.remember(local, false);
    EXPECT_FALSE(folders.mountPoint(nas));
    folders.remember(nas, true);
    folders.remember(nas, false);
    EXPECT_TRUE(folders.mountPoint(nas));
    EXPECT_FALSE(folders.mountPoint(local));
  }
  CloudFolders later(home, false);
  EXPECT_TRUE(later.mountPoint(nas));
  EXPECT_FALSE(later.mountPoint(local));
  EXPECT_EQ((CloudFolders::Kept{{nas.string(), local.string()}, {nas.string()}}),
            CloudFolders::parse(CloudFolders::text({{nas.string(), local.string()}, {nas.string()}})));
  // A mount point that is no folder of the file's is none.
  EXPECT_EQ((CloudFolders::Kept{{"/a"}, {}}), CloudFolders::parse(R"({"folders":["/a"],"mount_points":["/b"]})"));
}

// A memory that cannot be read knows every folder, so nothing is made on a
// doubt, and it is never written over.
TEST(CloudFoldersTest, AMemoryThatCannotBeReadKnowsEveryFolderAndIsKept) {
  testing::TempDir dir;
  const Home home(dir.path());
  const char* kUnreadable[] = {"not json", R"({"folders":"x"})", R"([1,2])"};
  for (const char* text : kUnreadable) {
    SCOPED_TRACE(text);
    std::ofstream(home.file(CloudFolders::kFile), std::ios::trunc) << text;
    CloudFolders folders(home, false);
    EXPECT_TRUE(folders.setUpBefore(dir.path() / "cloud"));
    folders.remember(dir.path() / "cloud", true);
    std::ifstream in(home.file(CloudFolders::kFile));
    EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// A home used before the memory was kept, without it, knows the folder it
// is given (nothing is made where a drive may not be mounted yet) and
// remembers it once it is seen; a new home knows none. A memory there is
// read as it is, whatever the home's past.
TEST(CloudFoldersTest, AHomeUsedBeforeTheMemoryWasKeptKnowsItsFolderAndRemembersIt) {
  testing::TempDir dir;
  const Home home(dir.path());
  const fs::path cloud = dir.path() / "nas" / "cloud";
  EXPECT_FALSE(CloudFolders(home, false).setUpBefore(cloud));
  {
    CloudFolders folders(home, true);
    EXPECT_TRUE(folders.setUpBefore(cloud));
    EXPECT_FALSE(fs::exists(home.file(CloudFolders::kFile)));
    folders.remember(cloud, true);
    EXPECT_TRUE(folders.setUpBefore(cloud));
    EXPECT_FALSE(folders.setUpBefore(dir.path() / "other"));
  }
  std::ifstream in(home.file(CloudFolders::kFile));
  EXPECT_EQ((CloudFolders::Kept{{cloud.string()}, {cloud.string()}}),
            CloudFolders::parse(std::string(std::istreambuf_iterator<char>(in), {})));
  EXPECT_TRUE(CloudFolders(home, false).setUpBefore(cloud));
  EXPECT_FALSE(CloudFolders(home, true).setUpBefore(dir.path() / "other"));
}

// A folder set up before may be filled only once this run has seen it
// missing (the person made it since) or holding the cloud's files (it
// remembered it): found bare at start, it may be a drive's mount point.
// A new home's folder may be filled at once.
TEST(CloudFoldersTest, AFolderSetUpBeforeIsFilledOnlyOnceThisRunSawItMissingOrHoldingTheCloud) {
  testing::TempDir dir;
  const Home home(dir.path());
  const fs::path cloud = dir.path() / "nas" / "cloud";
  EXPECT_TRUE(CloudFolders(home, false).mayFill(cloud));
  {
    CloudFolders used(home, true);
    EXPECT_FALSE(used.mayFill(cloud));
    used.seenMissing(cloud);
    EXPECT_TRUE(used.mayFill(cloud));
    EXPECT_FALSE(used.mayFill(dir.path() / "other"));
  }
  CloudFolders used(home, true);
  EXPECT_FALSE(used.mayFill(cloud));
  used.remember(cloud, true);
  EXPECT_TRUE(used.mayFill(cloud));
  // The next run knows the folder from its memory, and asks again.
  EXPECT_FALSE(CloudFolders(home, false).mayFill(cloud));
}

}  // namespace
}  // namespace vellacort::service
