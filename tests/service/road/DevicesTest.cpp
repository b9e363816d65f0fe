/*
 * Exercises the registry of paired phones that Devices holds in memory and saves as a JSON list in
 * the home folder. Many tests change one registry and then build a second one on the same home;
 * the second reads the file, so it shows what was really saved. Damaged files and failed writes
 * are made with malformed text and with folders placed where a file has to go. The fake clock
 * gives the times in the names of files moved aside. Values derived from a phone's keys are
 * checked at the end without a home.
 */
#include "service/road/Devices.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/Sha.hpp"
#include "kit/Fingerprint.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// The optional fields pq, cloudKey and announceSeq stay unset here. The four spki bytes make no
// usable key, which is enough where records are merely stored; pairedAt is a parameter because the
// registry sorts by it.
Device phone(const std::string& id, std::int64_t pairedAt) {
  Device device;
  device.deviceID = id;
  device.name = "Ada's phone";
  device.spki = {0x30, 0x59, 0x30, 0x13};
  device.secret = std::string(47, 'a') + "b";
  device.pairedAt = pairedAt;
  device.recovery = {"0011223344556677:" + std::string(64, 'c')};
  return device;
}

// One record with every field set, and bytes whose base64 holds "/".
Device fullPhone() {
  Device device = phone("p1", 1700000000);
  device.spki = {0xff, 0xff, 0xff};  // "////"
  device.pq = crypto::Bytes{0x01, 0x02};
  // The 16 bits of fb ef split into 62, 62 and, filled up with zeros, 60, which gives "++8=".
  // Together with the slashes of spki this shows the standard base64 alphabet, not the one for
  // URLs.
  device.cloudKey = crypto::Bytes{0xfb, 0xef};
  device.announceSeq = 7;
  device.recoveryFailures = 2;
  return device;
}

class DevicesTest : public ::testing::Test {
 protected:
  TempHome temp_;
  FakeClock clock_;  // 1700000000 s
  // Members are built in the order they are declared, so the home and the clock have to stand
  // above the journal that takes them.
  Journal journal_{temp_.home(), clock_};
};

TEST_F(DevicesTest, AHomeWithoutTheFileIsEmpty) {
  Devices devices(temp_.home(), journal_);
  EXPECT_TRUE(devices.all().empty());
  EXPECT_EQ(0u, devices.count());
  EXPECT_TRUE(devices.isEmpty());
  EXPECT_FALSE(devices.forget("p1"));
  EXPECT_FALSE(temp_.exists(Devices::kFile));
}

TEST_F(DevicesTest, TheFileIsWrittenByteForByte) {
  Devices devices(temp_.home(), journal_);
  devices.put(fullPhone());
  // Keys are in alphabetical order with no spaces between, and each slash in text is written as
  // \/, so the four slashes of spki take eight characters.
  EXPECT_EQ(
      "[{\"announceSeq\":7,\"cloudKey\":\"++8=\",\"deviceID\":\"p1\",\"name\":\"Ada's phone\","
      "\"pairedAt\":1700000000,\"pq\":\"AQI=\",\"recovery\":[\"0011223344556677:" +
          std::string(64, 'c') + "\"],\"recoveryFailures\":2,\"secret\":\"" + std::string(47, 'a') +
          "b\",\"spki\":\"\\/\\/\\/\\/\"}]",
      temp_.contents(Devices::kFile));
  EXPECT_EQ(0600u, temp_.mode(Devices::kFile));
}

TEST_F(DevicesTest, RecordsReadBackEqualWithAndWithoutOptionals) {
  {
    Devices devices(temp_.home(), journal_);
    devices.put(fullPhone());
    devices.put(phone("p2", 1700000001));
  }
  const std::string text = temp_.contents(Devices::kFile);
  EXPECT_EQ(std::string::npos, text.find("null"));
  Devices again(temp_.home(), journal_);
  EXPECT_EQ(fullPhone(), again.device("p1"));
  EXPECT_EQ(phone("p2", 1700000001), again.device("p2"));
}

// The reader is wider than the writer: it takes null for an optional field, which the writer
// leaves out, and passes over a key it does not know.
TEST_F(DevicesTest, TheReaderTakesPlainSlashesAndNulls) {
  temp_.put(Devices::kFile,
            "[{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"////\",\"secret\":\"s\",\"pairedAt\":5,"
            "\"recovery\":[],\"recoveryFailures\":0,\"pq\":null,\"cloudKey\":null,\"announceSeq\":null,"
            "\"extra\":true}]");
  Devices devices(temp_.home(), journal_);
  auto device = devices.device("p1");
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ((crypto::Bytes{0xff, 0xff, 0xff}), device->spki);
  EXPECT_FALSE(device->pq.has_value());
  EXPECT_FALSE(device->cloudKey.has_value());
  EXPECT_FALSE(device->announceSeq.has_value());
}

TEST_F(DevicesTest, AnyMalformedRecordEmptiesTheRegistry) {
  const std::string good =
      "{\"deviceID\":\"p0\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":1,"
      "\"recovery\":[],\"recoveryFailures\":0}";
  const struct {
    const char* why;
    // Set after a good record in the list, so an empty registry shows that one bad record rejects
    // its neighbour too. The pq case fails for its padding: "AQI" lacks the final "=" of "AQI=".
    std::string bad;
  } kCases[] = {
      {"no recoveryFailures",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":1,\"recovery\":[]}"},
      {"spki not base64",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"not base64!\",\"secret\":\"s\",\"pairedAt\":1,"
       "\"recovery\":[],\"recoveryFailures\":0}"},
      {"pq not base64",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":1,"
       "\"recovery\":[],\"recoveryFailures\":0,\"pq\":\"AQI\"}"},
      {"pairedAt as text",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":\"1\","
       "\"recovery\":[],\"recoveryFailures\":0}"},
      {"a number among the recovery entries",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":1,"
       "\"recovery\":[1],\"recoveryFailures\":0}"},
      {"announceSeq a fraction",
       "{\"deviceID\":\"p1\",\"name\":\"n\",\"spki\":\"AQI=\",\"secret\":\"s\",\"pairedAt\":1,"
       "\"recovery\":[],\"recoveryFailures\":0,\"announceSeq\":1.5}"},
      {"a record that is not an object", "[]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    temp_.put(Devices::kFile, "[" + good + "," + c.bad + "]");
    Devices devices(temp_.home(), journal_);
    EXPECT_TRUE(devices.isEmpty());
  }
  for (const char* text : {"", "{}", "not json", "[", "[1e999]"}) {
    SCOPED_TRACE(text);
    temp_.put(Devices::kFile, text);
    EXPECT_TRUE(Devices(temp_.home(), journal_).isEmpty());
  }
  // The good record alone loads, so the rejections in the table come from what stood beside it.
  temp_.put(Devices::kFile, "[" + good + "]");
  EXPECT_EQ(1u, Devices(temp_.home(), journal_).count());
}

TEST_F(DevicesTest, AnUnreadableFileIsMovedAsideAndJournaledNeverReplaced) {
  const std::string aside = std::string(Devices::kDamagedPrefix) + "1700000000";
  const struct {
    const char* why;
    bool directory;  // a devices.json that is a folder cannot be read at all
    const char* journaled;
  } kCases[] = {
      {"undecodable", false, "devices-unreadable file=devices.json moved=devices.json.bad-1700000000 why=undecodable"},
      {"unreadable", true, "devices-unreadable file=devices.json moved=devices.json.bad-1700000000 why=unreadable"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A home for each case: the clock stands still, so both cases move their file to the same
    // name.
    TempHome temp;
    if (c.directory) {
      std::filesystem::create_directory(temp.file(Devices::kFile));
    } else {
      temp.put(Devices::kFile, "[{\"deviceID\":");
    }
    Journal journal(temp.home(), clock_);
    Devices devices(temp.home(), journal, clock_);
    EXPECT_TRUE(devices.isEmpty());
    EXPECT_FALSE(temp.exists(Devices::kFile));
    ASSERT_TRUE(temp.exists(aside));
    if (!c.directory) {
      EXPECT_EQ("[{\"deviceID\":", temp.contents(aside));
    }
    EXPECT_NE(std::string::npos, temp.contents("journal.log").find(c.journaled)) << temp.contents("journal.log");

    devices.put(phone("p1", 1));
    EXPECT_EQ(1u, Devices(temp.home(), journal).count());
    EXPECT_TRUE(temp.exists(aside));
  }
}

TEST_F(DevicesTest, AnUnreadableFileThatCannotBeMovedIsNeverOverwritten) {
  temp_.put(Devices::kFile, "not json");
  // A folder already holding the name it would be moved to blocks the move.
  const std::string aside = std::string(Devices::kDamagedPrefix) + "1700000000";
  std::filesystem::create_directories(temp_.file(aside) / "x");
  Devices devices(temp_.home(), journal_, clock_);
  EXPECT_NE(std::string::npos, temp_.contents("journal.log").find("devices-unreadable file=devices.json moved=-"));
  // With the move blocked, put has to throw, because a write would replace the only copy of the
  // unread text.
  EXPECT_EQ("could not save the paired phones \u2014 devices.json cannot be read and could not be moved aside",
            sentenceOf<ServiceError>([&] { devices.put(phone("p1", 1)); }));
  EXPECT_EQ("not json", temp_.contents(Devices::kFile));

  // Once the way is clear, the next change moves it and writes.
  std::filesystem::remove_all(temp_.file(aside));
  // One second later the target name ends in 1, which shows that put tries the move again and
  // takes the time of that try.
  clock_.advance(1);
  devices.put(phone("p2", 2));
  EXPECT_EQ("not json", temp_.contents(std::string(Devices::kDamagedPrefix) + "1700000001"));
  // The change that could not be saved never happened.
  const auto reread = Devices(temp_.home(), journal_).all();
  // One record, not two: p1 was refused above and must not linger in memory, or the save of p2
  // would have written it as well.
  ASSERT_EQ(1u, reread.size());
  EXPECT_EQ("p2", reread[0].deviceID);
}

TEST_F(DevicesTest, AllAndTheFileFollowPairingTime) {
  Devices devices(temp_.home(), journal_);
  devices.put(phone("c", 30));
  devices.put(phone("a", 10));
  devices.put(phone("b", 20));
  std::vector<std::string> order;
  for (const auto& device : devices.all()) {
    order.push_back(device.deviceID);
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), order);
  // decode shows the order in the file itself; a new registry might have sorted the records while
  // loading.
  auto onDisk = Devices::decode(temp_.contents(Devices::kFile));
  ASSERT_TRUE(onDisk.has_value());
  ASSERT_EQ(3u, onDisk->size());
  EXPECT_EQ("a", (*onDisk)[0].deviceID);
  EXPECT_EQ("b", (*onDisk)[1].deviceID);
  EXPECT_EQ("c", (*onDisk)[2].deviceID);
}

TEST_F(DevicesTest, PutReplacesForgetRemovesEditChanges) {
  Devices devices(temp_.home(), journal_);
  devices.put(phone("p1", 10));
  Device renamed = phone("p1", 10);
  renamed.name = "new name";
  devices.put(renamed);
  EXPECT_EQ(1u, devices.count());
  EXPECT_EQ("new name", Devices(temp_.home(), journal_).device("p1")->name);

  devices.edit("p1", [](Device& device) { device.announceSeq = 4; });
  EXPECT_EQ(4, devices.device("p1")->announceSeq);
  EXPECT_EQ(4, Devices(temp_.home(), journal_).device("p1")->announceSeq);

  bool called = false;
  // With the file gone, a needless save would bring it back, so its absence after the edit of an
  // unknown id proves that nothing was written.
  std::filesystem::remove(temp_.file(Devices::kFile));
  devices.edit("nobody", [&](Device&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_FALSE(temp_.exists(Devices::kFile));

  EXPECT_TRUE(devices.forget("p1"));
  EXPECT_FALSE(devices.forget("p1"));
  EXPECT_TRUE(devices.isEmpty());
  // Forgetting the last phone writes the whole list again, here where the file was missing, and an
  // empty registry is saved as an empty list.
  EXPECT_EQ("[]", temp_.contents(Devices::kFile));
}

TEST_F(DevicesTest, AFailedWriteIsReportedAndLeavesTheRecordsAsTheyWere) {
  Devices devices(temp_.home(), journal_);
  devices.put(phone("p1", 1));
  const Device before = *devices.device("p1");
  // A directory where the temporary file goes makes the write fail.
  std::filesystem::create_directories(temp_.file(std::string(Devices::kFile) + ".tmp") / "x");
  // The changes run against the same registry in turn, so one that stayed in memory after its
  // failed save would also show in the cases that follow.
  const struct {
    const char* why;
    std::function<void()> change;
  } kCases[] = {
      {"put of a new record", [&] { devices.put(phone("p2", 2)); }},
      {"put over a record", [&] { devices.put(phone("p1", 9)); }},
      {"edit", [&] { devices.edit("p1", [](Device& device) { device.name = "renamed"; }); }},
      {"forget", [&] { devices.forget("p1"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The sentence reaches phones: it names the file and the system's
    // reason (the temporary file's place is taken), never where the home is.
    EXPECT_EQ(std::string(Devices::kNotSaved) + " (" + std::strerror(EEXIST) + ")",
              sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] { c.change(); }));
    // After each failure the single record still has its old name and a pairedAt of 1, not the 9
    // of the second put.
    EXPECT_EQ(std::vector<Device>{before}, devices.all());
  }
  // The journal entry gives the full path, which the sentence for phones leaves out.
  EXPECT_NE(std::string::npos, temp_.contents("journal.log")
                                   .find("devices-unwritable file=devices.json why=could not write " +
                                         temp_.file(Devices::kFile).string()))
      << temp_.contents("journal.log");

  std::filesystem::remove_all(temp_.file(std::string(Devices::kFile) + ".tmp"));
  devices.put(phone("p2", 2));
  const auto reread = Devices(temp_.home(), journal_).all();
  ASSERT_EQ(2u, reread.size());
  EXPECT_EQ(before, reread[0]);
}

TEST_F(DevicesTest, ChangesFromManyThreadsAllReachTheFile) {
  Devices devices(temp_.home(), journal_);
  constexpr int kThreads = 6;
  constexpr int kChanges = 10;
  {
    // jthread joins when it is destroyed, so the end of this block waits for all six threads
    // before the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the thread runs; devices may be
      // taken by reference, as it outlives the block.
      threads.emplace_back([&devices, t] {
        const std::string id = "p" + std::to_string(t);
        devices.put(phone(id, t));
        for (int n = 1; n <= kChanges; ++n) {
          devices.edit(id, [n](Device& device) { device.recoveryFailures = n; });
          // No other thread touches this id, so the value just written must read back even while
          // the others save the list.
          EXPECT_EQ(n, devices.device(id)->recoveryFailures);
          EXPECT_LE(devices.count(), static_cast<std::size_t>(kThreads));
        }
      });
    }
  }
  const auto all = devices.all();
  ASSERT_EQ(static_cast<std::size_t>(kThreads), all.size());
  for (const auto& device : all) {
    EXPECT_EQ(kChanges, device.recoveryFailures);
  }
  // The file ends on the last change of every thread, not an older one.
  EXPECT_EQ(all, Devices(temp_.home(), journal_).all());
}

TEST_F(DevicesTest, AuthenticateComparesTheDigestOfTheOfferedSecret) {
  const std::string secret = std::string(47, 'a') + "b";
  Devices devices(temp_.home(), journal_);
  Device one = phone("p1", 1);
  // The registry stores the secret field as put receives it, so the caller has to take the digest
  // first.
  one.secret = Devices::digest(secret);
  devices.put(one);
  Device blank = phone("blank", 2);
  blank.secret = "";
  devices.put(blank);
  // The file holds the digest, never the secret.
  EXPECT_EQ(std::string::npos, temp_.contents(Devices::kFile).find(secret));
  EXPECT_EQ(crypto::Sha256::hex(crypto::bytesOf(secret)), one.secret);

  const struct {
    const char* why;
    std::string id;
    std::string secret;
    // What is offered is hashed before it is compared, so the stored digest offered as a secret
    // does not match: it becomes the digest of a digest. The record with an empty digest matches
    // nothing, not even an empty secret.
    bool matches;
  } kCases[] = {
      {"the exact secret", "p1", secret, true},
      {"the last character differs", "p1", secret.substr(0, 47) + "c", false},
      {"one character shorter", "p1", secret.substr(0, 47), false},
      {"one character longer", "p1", secret + "a", false},
      {"the stored digest itself", "p1", one.secret, false},
      {"empty", "p1", "", false},
      {"an unknown id", "p9", secret, false},
      {"an empty stored digest and an empty given secret", "blank", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto found = devices.authenticate(c.id, c.secret);
    EXPECT_EQ(c.matches, found.has_value());
    if (c.matches && found) {
      EXPECT_EQ(one, *found);
    }
  }
}

TEST(DeviceTest, DerivedValues) {
  const auto signing = crypto::P256PrivateKey::generate();
  Device device = phone("p1", 1);
  device.spki = signing.publicKey().der();
  EXPECT_EQ(kit::Fingerprint::of(device.spki), device.fingerprint());
  // A phone without a post-quantum key gives "-", the same mark that StatusLines turns into
  // "classical keys".
  EXPECT_EQ("-", device.pqFingerprint());
  EXPECT_FALSE(device.pqPublicKey().has_value());
  auto key = device.publicKey();
  ASSERT_TRUE(key.has_value());
  const auto message = crypto::bytesOf("approve");
  // Signing with the private key shows that publicKey rebuilt its partner from the DER bytes in
  // spki.
  EXPECT_TRUE(key->verify(signing.sign(message), message));

  const auto pq = crypto::MlDsa65PrivateKey::generate();
  device.pq = pq.publicKey().raw();
  EXPECT_EQ(kit::Fingerprint::of(*device.pq), device.pqFingerprint());
  ASSERT_TRUE(device.pqPublicKey().has_value());

  // Bytes that make no key give an empty optional, so a caller has to check before using one.
  device.spki = {0x01, 0x02};
  device.pq = crypto::Bytes{0x01};
  EXPECT_FALSE(device.publicKey().has_value());
  EXPECT_FALSE(device.pqPublicKey().has_value());
}

}  // namespace
}  // namespace vellacort::service
