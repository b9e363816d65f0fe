/*
 * Checks a store that keeps one behaviour profile as a file under a home folder. The tests build a
 * ProfileStore on a fresh TempHome, then compare what put, read, exists, stat and forget report
 * with what is really on disk. Where a test needs something put would not make, such as a folder,
 * a fifo or an oversized file, it is planted directly. Refusals are matched by their full sentence
 * through sentenceOf.
 */
#include "service/tripwire/ProfileStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "service/base/ServiceError.hpp"
#include "support/FifoRelease.hpp"
#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::sentenceOf;

TEST(ProfileStoreTest, PutWritesTheBytesOwnerOnly) {
  TempHome temp;
  const ProfileStore store(temp.home());
  EXPECT_EQ(temp.file("profile/behaviour.json"), store.path());
  EXPECT_FALSE(store.exists());
  EXPECT_EQ(std::nullopt, store.stat());
  EXPECT_EQ(std::nullopt, store.read());

  // The folder is made beforehand with mode 0755, so the 0700 checked below shows that put
  // tightens a folder it finds, not just one it makes.
  std::filesystem::create_directories(temp.file("profile"));
  ::chmod(temp.file("profile").c_str(), 0755);
  const std::string text = testing::fixtureProfile();
  const Inspected inspected = store.put(testing::bytesOf(text));
  EXPECT_EQ(4u, inspected.checked);
  EXPECT_EQ(text, temp.contents("profile/behaviour.json"));
  EXPECT_EQ(0600u, temp.mode("profile/behaviour.json"));
  EXPECT_EQ(0700u, temp.mode("profile"));
  EXPECT_TRUE(store.exists());
  EXPECT_EQ(testing::bytesOf(text), store.read());
  const auto stat = store.stat();
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(static_cast<std::int64_t>(text.size()), stat->bytes);
  EXPECT_EQ("0o600", stat->mode);
  EXPECT_GT(stat->updated, 0);
  // A single entry means that no temporary file is left beside the profile once put returns.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(store.dir()), {}));
}

TEST(ProfileStoreTest, ARefusedProfileWritesNothing) {
  TempHome temp;
  const ProfileStore store(temp.home());
  store.put(testing::bytesOf(testing::fixtureProfile()));
  // A good profile is stored first, so the test can tell that a refused put neither truncates nor
  // replaces it.
  const std::string before = temp.contents("profile/behaviour.json");
  EXPECT_EQ("a profile is a json object", sentenceOf<ServiceError>([&] { store.put(testing::bytesOf("[]")); }));
  EXPECT_EQ(before, temp.contents("profile/behaviour.json"));
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(store.dir()), {}));
}

TEST(ProfileStoreTest, AFailedWriteKeepsTheOldFile) {
  TempHome temp;
  const ProfileStore store(temp.home());
  store.put(testing::bytesOf(testing::fixtureProfile()));
  // A folder in the temporary file's place blocks the write.
  std::filesystem::create_directory(store.dir() / ("behaviour.json.tmp" + std::to_string(::getpid())));
  // The entry inside makes the blocking folder non-empty, so a plain remove cannot clear it out of
  // the way.
  std::filesystem::create_directory(store.dir() / ("behaviour.json.tmp" + std::to_string(::getpid())) / "x");
  EXPECT_EQ("the profile could not be written", sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] {
              store.put(testing::bytesOf(testing::fixtureProfile()));
            }));
  EXPECT_EQ(testing::fixtureProfile(), temp.contents("profile/behaviour.json"));
}

TEST(ProfileStoreTest, AnOversizedFileIsReadOnlyToItsCap) {
  TempHome temp;
  const ProfileStore store(temp.home());
  ProfileStore::prepare(store.dir());
  temp.put("profile/behaviour.json", std::string(ProfileStore::maxBytes + 100, ' '));
  // One byte past the cap is enough to show that a file is too long, so reading maxBytes + 100
  // spaces stops at maxBytes + 1.
  EXPECT_EQ(ProfileStore::maxBytes + 1, store.read()->size());
}

TEST(ProfileStoreTest, ADirectoryIsNoProfile) {
  TempHome temp;
  const ProfileStore store(temp.home());
  std::filesystem::create_directories(store.path());
  EXPECT_FALSE(store.exists());
  // A folder at the profile's path counts as no profile and gives nullopt, unlike the fifo and the
  // link below, which make read throw.
  EXPECT_EQ(std::nullopt, store.read());
}

// A fifo or a link planted at the profile is refused at once, never waited
// on or followed; the test releases a read that would wait.
TEST(ProfileStoreTest, AFifoOrALinkIsRefusedWithoutWaiting) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    TempHome temp;
    const ProfileStore store(temp.home());
    std::filesystem::create_directories(store.dir());
    const std::filesystem::path planted = temp.file("planted");
    ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0600));
    if (fifo) {
      std::filesystem::rename(planted, store.path());
    } else {
      std::filesystem::create_symlink(planted, store.path());
    }
    // Opening a fifo for reading can block until a writer comes, so the read gets a thread of its
    // own and the test thread stays free.
    auto done = std::async(std::launch::async,
                           [&] { return sentenceOf<ServiceError>([&] { static_cast<void>(store.read()); }); });
    EXPECT_EQ("the behaviour profile is unreadable", testing::releasingFifo(done, planted));
  }
}

TEST(ProfileStoreTest, Forget) {
  TempHome temp;
  const ProfileStore store(temp.home());
  // The result tells whether there was a profile to remove: false on an empty home, true once one
  // is stored.
  EXPECT_FALSE(store.forget());
  store.put(testing::bytesOf(testing::fixtureProfile()));
  EXPECT_TRUE(store.forget());
  EXPECT_FALSE(store.exists());
}

}  // namespace
}  // namespace vellacort::service
