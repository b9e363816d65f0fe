/*
 * Tests how a computer's identity comes into being, survives damage and is used. The P-256 key and
 * the post-quantum seed live as two 32-byte files in the home, loaded or made on first use and
 * then held in memory. Damaged files are moved aside and journaled before a new key is written,
 * while unreadable ones stop the start with an IdentityError. The later tests use the loaded keys
 * to sign messages and to offer a card that carries the cloud key.
 */
#include "service/base/Identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/Sha.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudCard.hpp"
#include "kit/Fingerprint.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// What fingerprint() returns when no key can be had. It does not throw, so a test must compare
// against this value to notice a failure.
constexpr const char* kNoKeyFingerprint = "e3b0-c442-98fc-1c14";

crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

class IdentityTest : public ::testing::Test {
 protected:
  // Declaration order matters: journal_ is built from temp_ and clock_, so both must come before
  // it, and they are destroyed after it.
  TempHome temp_;
  FakeClock clock_;
  Journal journal_{temp_.home(), clock_};
};

TEST_F(IdentityTest, MakesBothKeysOnceAndLoadsThemAgain) {
  Identity first(temp_.home(), journal_, clock_);
  first.ensure();
  ASSERT_EQ(32u, temp_.contents("identity.bin").size());
  ASSERT_EQ(32u, temp_.contents("identity-pq.bin").size());
  EXPECT_EQ(0600u, temp_.mode("identity.bin"));
  EXPECT_EQ(0600u, temp_.mode("identity-pq.bin"));
  EXPECT_EQ(91u, first.spki().size());
  EXPECT_EQ(1952u, first.pqPublicKey().size());
  EXPECT_EQ(kit::Fingerprint::of(first.spki()), first.fingerprint());

  // Once loaded, the keys stay in memory: nothing is read or written again.
  std::filesystem::remove(temp_.file("identity.bin"));
  std::filesystem::remove(temp_.file("identity-pq.bin"));
  // With both files gone, this call must be answered from memory. The two checks below show that
  // it did not write the files again.
  const auto spki = first.spki();
  EXPECT_FALSE(temp_.exists("identity.bin"));
  EXPECT_FALSE(temp_.exists("identity-pq.bin"));

  Identity again(temp_.home(), journal_, clock_);
  // The files are put back from the keys in memory, 32 raw bytes each. The object named again was
  // constructed while they were missing, so the matching keys below show that loading waits for
  // first use. The string copies its bytes within this one expression, before any temporary it
  // reads from is gone.
  temp_.put("identity.bin", std::string(reinterpret_cast<const char*>(first.ensure().raw().data()), 32));
  temp_.put("identity-pq.bin", std::string(reinterpret_cast<const char*>(first.pqKey().seed().data()), 32));
  EXPECT_EQ(spki, again.spki());
  EXPECT_EQ(first.fingerprint(), again.fingerprint());
  EXPECT_EQ(first.pqPublicKey(), again.pqPublicKey());
  EXPECT_EQ(first.pqBase64(), again.pqBase64());
  EXPECT_EQ(kit::Base64::encode(spki), again.spkiBase64());
}

// Every paired phone pinned the key a damaged file once held: the file is
// kept aside, and the journal says so, before a new key takes its name.
TEST_F(IdentityTest, SetsAsideAKeyFileThatHoldsNoKeyBeforeMakingANewOne) {
  const std::string good = std::string(32, '\x01');  // any 32 bytes are a post-quantum seed
  const struct {
    const char* why;
    std::string p256;
    std::string pq;
  } kCases[] = {
      {"31 bytes", std::string(31, '\x01'), good},
      {"a scalar above the order", std::string(32, '\xff'), good},
      {"a zero scalar", std::string(32, '\0'), good},
      {"33 bytes", std::string(33, '\x01'), good},
      {"an empty file", "", good},
      {"a post-quantum seed of 31 bytes", std::string(31, '\x01'), std::string(31, '\x01')},
      {"an empty post-quantum seed", std::string(32, '\xff'), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own home, since every case expects the same set-aside name and would
    // collide with the one before it.
    TempHome temp;
    temp.put("identity.bin", c.p256);
    temp.put("identity-pq.bin", c.pq);
    Journal journal(temp.home(), clock_);
    Identity identity(temp.home(), journal, clock_);
    // This first use does all the work: it reads both files, sets the damaged ones aside and
    // writes new keys.
    const auto fingerprint = identity.fingerprint();
    EXPECT_NE(kNoKeyFingerprint, fingerprint);
    ASSERT_EQ(32u, temp.contents("identity.bin").size());
    // The size check alone proves nothing for the cases whose bad content is already 32 bytes
    // long, so the bytes must differ too.
    EXPECT_NE(c.p256, temp.contents("identity.bin"));
    EXPECT_EQ(32u, temp.contents("identity-pq.bin").size());
    // A second Identity on the same home has only the files to go by, so equal fingerprints tie
    // the key in memory to the one on disk.
    EXPECT_EQ(fingerprint, Identity(temp.home(), journal, clock_).fingerprint())
        << "the new key was not the one written";

    const std::string journaled = temp.contents("journal.log");
    ASSERT_TRUE(temp.exists("identity.bin.bad-1700000000"));
    // The damaged bytes are kept exactly as found, even when the file was empty.
    EXPECT_EQ(c.p256, temp.contents("identity.bin.bad-1700000000"));
    EXPECT_NE(
        std::string::npos,
        journaled.find(" identity-unreadable file=identity.bin moved=identity.bin.bad-1700000000 why=undecodable\n"))
        << journaled;
    // The two files are judged separately. With a good seed beside a bad P-256 key, the seed must
    // be neither moved nor journaled, so both checks below compare against this flag in both
    // directions.
    const bool pqDamaged = c.pq != good;
    EXPECT_EQ(pqDamaged, temp.exists("identity-pq.bin.bad-1700000000"));
    if (pqDamaged) {
      EXPECT_EQ(c.pq, temp.contents("identity-pq.bin.bad-1700000000"));
    }
    EXPECT_EQ(pqDamaged,
              journaled.find(" identity-unreadable file=identity-pq.bin moved=identity-pq.bin.bad-1700000000 "
                             "why=undecodable\n") != std::string::npos)
        << journaled;
  }
}

TEST_F(IdentityTest, AKeyFileThatHoldsNoKeyAndCannotBeMovedIsNeverReplaced) {
  const struct {
    const char* file;
    std::string sentence;
  } kCases[] = {
      {"identity.bin", "the computer's identity key: identity.bin holds no key and could not be moved aside"},
      {"identity-pq.bin", "the computer's identity key: identity-pq.bin holds no key and could not be moved aside"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    TempHome temp;
    Journal journal(temp.home(), clock_);
    // Makes a valid pair first, so that the file overwritten next is the only damaged one.
    Identity(temp.home(), journal, clock_).ensure();
    temp.put(c.file, "not a key");
    // A folder already holding the name it would be moved to blocks the move.
    std::filesystem::create_directories(temp.file(std::string(c.file) + ".bad-1700000000") / "x");
    // A new object is needed here, because one that had already loaded its keys would not read the
    // damaged file.
    Identity identity(temp.home(), journal, clock_);
    EXPECT_EQ(c.sentence, sentenceOf<IdentityError>([&] { identity.ensure(); }));
    EXPECT_EQ("not a key", temp.contents(c.file));
    // The journal still records the failed move, with a dash where the new name would stand.
    EXPECT_NE(std::string::npos,
              temp.contents("journal.log").find(" identity-unreadable file=" + std::string(c.file) + " moved=- "))
        << temp.contents("journal.log");
  }
}

TEST_F(IdentityTest, KeepsAGoodKeyAndMakesOnlyTheMissingTwin) {
  // 31 zero bytes and then 7 is a small but valid scalar. The count constructor keeps the zero
  // bytes, which a plain string literal would cut off at the first one.
  const auto scalar = std::string(31, '\0') + "\x07";
  temp_.put("identity.bin", scalar);
  Identity identity(temp_.home(), journal_, clock_);
  EXPECT_EQ(crypto::P256PrivateKey::fromRaw(bytes(scalar)).publicKey().der(), identity.spki());
  EXPECT_EQ(scalar, temp_.contents("identity.bin"));
  EXPECT_EQ(32u, temp_.contents("identity-pq.bin").size());

  const auto seed = std::string(32, '\x05');
  // The opposite case needs its own home, as temp_ now holds both files.
  TempHome other;
  other.put("identity-pq.bin", seed);
  EXPECT_EQ(crypto::MlDsa65PrivateKey::fromSeed(bytes(seed)).publicKey().raw(),
            Identity(other.home(), journal_, clock_).pqPublicKey());
  EXPECT_EQ(seed, other.contents("identity-pq.bin"));
}

TEST_F(IdentityTest, FailsWithTheSentenceWhenAKeyCannotBeHad) {
  const std::string home = temp_.home().path().string();
  const struct {
    const char* why;
    const char* directory;  // a folder where a key file or its temporary should be
    std::string sentence;
  } kCases[] = {
      {"identity.bin cannot be written", "identity.bin.tmp",
       "the computer's identity key: could not be written (could not write " + home + "/identity.bin — File exists)"},
      {"identity-pq.bin cannot be written", "identity-pq.bin.tmp",
       "the computer's identity key: the post-quantum key could not be made (could not write " + home +
           "/identity-pq.bin — File exists)"},
      // A file that is there but cannot be read may hold a good key; it is
      // never replaced.
      {"identity.bin cannot be read", "identity.bin",
       "the computer's identity key: could not be read (could not read " + home +
           "/identity.bin — it is not a plain file)"},
      {"identity-pq.bin cannot be read", "identity-pq.bin",
       "the computer's identity key: the post-quantum key could not be read (could not read " + home +
           "/identity-pq.bin — it is not a plain file)"},
  };
  // A folder named like the temporary file blocks the write, and a folder named like the key file
  // itself blocks the read.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The cases share one home. Without this sweep the folder from the first case would still
    // block identity.bin in the second, which has to get past that file to fail on the
    // post-quantum one.
    for (const auto& entry : std::filesystem::directory_iterator(temp_.home().path())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directory(temp_.file(c.directory));
    Identity identity(temp_.home(), journal_, clock_);
    EXPECT_EQ(c.sentence, sentenceOf<IdentityError>([&] { identity.ensure(); }));
    // Calls that need a private key throw the same sentence as ensure(), while the text getters
    // below return an empty string or the no-key fingerprint.
    EXPECT_EQ(c.sentence, sentenceOf<IdentityError>([&] { identity.pqKey(); }));
    EXPECT_EQ(c.sentence, sentenceOf<IdentityError>([&] { identity.sign(bytes("x")); }));
    EXPECT_EQ("", identity.spkiBase64());
    EXPECT_EQ("", identity.pqBase64());
    EXPECT_EQ(kNoKeyFingerprint, identity.fingerprint());
    // The obstacle must still be there: a failed start may not clear away what it could not read
    // or write.
    EXPECT_TRUE(std::filesystem::is_directory(temp_.file(c.directory)));
  }
}

TEST_F(IdentityTest, AFailedStartLeavesNothingInMemory) {
  std::filesystem::create_directory(temp_.file("identity-pq.bin.tmp"));
  Identity identity(temp_.home(), journal_, clock_);
  EXPECT_NE("", sentenceOf<IdentityError>([&] { identity.ensure(); }));
  // The P-256 key is written before the post-quantum step fails, so a half-finished start leaves a
  // good identity.bin behind.
  const auto written = temp_.contents("identity.bin");
  ASSERT_EQ(32u, written.size());

  std::filesystem::remove(temp_.file("identity-pq.bin.tmp"));
  // The same object can try again once the obstacle is gone, and it must take up the key already
  // on disk. Making another would change the fingerprint between the two tries.
  const auto key = identity.ensure();
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(key.raw().data()), 32))
      << "the second try did not read the key the first one wrote";
}

TEST_F(IdentityTest, SignaturesVerifyUnderThePublicKeys) {
  Identity identity(temp_.home(), journal_, clock_);
  const auto message = bytes("vellacort-approve-v1\nr-1");
  // The verifying key is rebuilt from the exported DER bytes, so this also checks that spki()
  // belongs to the key that signs.
  EXPECT_TRUE(crypto::P256PublicKey::fromDer(identity.spki()).verify(identity.sign(message), message));
  const auto pq = identity.signPQ(message);
  EXPECT_EQ(3309u, pq.size());
  EXPECT_TRUE(crypto::MlDsa65PublicKey::fromRaw(identity.pqPublicKey()).verify(pq, message));
  EXPECT_FALSE(crypto::MlDsa65PublicKey::fromRaw(identity.pqPublicKey()).verify(pq, bytes("other")));
}

TEST_F(IdentityTest, EveryIdentityHasItsOwnCloudKey) {
  Identity a(temp_.home(), journal_, clock_);
  // Both objects share one home and so the same identity files, yet their cloud keys must differ:
  // the cloud key belongs to the object, not to the files.
  Identity b(temp_.home(), journal_, clock_);
  EXPECT_EQ(1216u, a.cloudKey().publicKey().raw().size());
  EXPECT_NE(a.cloudKey().publicKey().raw(), b.cloudKey().publicKey().raw());
}

TEST_F(IdentityTest, OffersACardThatVerifiesUnderThePinnedKeys) {
  // The 999 milliseconds tell cutting off from rounding: the card must say 1700000123, not
  // 1700000124.
  clock_.setMillis(1'700'000'123'999);
  Identity identity(temp_.home(), journal_, clock_);
  auto offer = identity.cardOffer();
  EXPECT_EQ("", offer["daemon_id"]) << "a card before the daemon id is set names no one";
  EXPECT_EQ(1'700'000'123, offer["at"]) << "the card's time is in whole seconds";

  // The id may be set after an offer was made, and the next offer must carry it.
  identity.setDaemonID("d-7f3a");
  offer = identity.cardOffer();
  EXPECT_EQ(true, offer["ok"]);
  EXPECT_EQ("d-7f3a", offer["daemon_id"]);
  EXPECT_EQ(kit::Base64::encode(identity.cloudKey().publicKey().raw()), offer["key"]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : offer.items()) {
    keys.push_back(key);
  }
  // The exact list, in alphabetical order, makes this fail when a field is added to the offer or
  // dropped from it.
  EXPECT_EQ((std::vector<std::string>{"at", "daemon_id", "key", "ok", "sig", "sig_pq"}), keys);

  // Reading takes both public keys and gives an empty optional when the card is not accepted,
  // hence the ASSERT before card is dereferenced.
  const auto card = kit::CloudCard::read(identity.cloudCard(), identity.spki(), identity.pqPublicKey());
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ("d-7f3a", card->daemonID);
  EXPECT_EQ(identity.cloudKey().publicKey().raw(), card->key);
}

}  // namespace
}  // namespace vellacort::service
