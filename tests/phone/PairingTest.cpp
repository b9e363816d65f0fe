/*
 * Follows a pairing from the computer's answer to the phone's record of it. MacStandIn plays the
 * computer and makes the signed answers; Pairing::from reads the JSON, verifiesProof checks the
 * signatures over both ids and the phone's keys, and DaemonClient::unwrap opens an answer that
 * arrives sealed. Reading and proving are separate steps: a record can be read without error and
 * still fail its proof, so a caller needs both. The failure tests start from a valid answer and
 * alter one part of it.
 */
#include "phone/Pairing.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kit/CloudEnvelope.hpp"
#include "phone/DaemonClient.hpp"
#include "phone/PairingProof.hpp"
#include "phone/RequestError.hpp"
#include "phone/SoftwareSigner.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::MacStandIn;
using testing::sentenceOf;

class PairingTest : public ::testing::Test {
 protected:
  // Made for the id phone-1 and this fixture's own three public keys; the proof holds only when
  // the same ones are given to verifiesProof.
  nlohmann::json answer() const {
    return mac_.pairingAnswer("phone-1", phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw());
  }
  // Verifies with the very keys answer() was made for, so false can come only from a change to
  // inner. Pairing::from may throw, so that change must leave a readable record.
  bool proves(const nlohmann::json& inner) const {
    return Pairing::from(inner).verifiesProof(phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw());
  }
  MacStandIn mac_;
  SoftwareSigner phone_;
  // The public half is bound into the proof and is what replies are sealed to; unwrap needs the
  // private half to open them.
  crypto::XWingPrivateKey cloud_ = crypto::XWingPrivateKey::generate();
};

TEST_F(PairingTest, ReadsTheRecordAndItsProofChecks) {
  const Pairing record = Pairing::from(answer());
  EXPECT_EQ("phone-1", record.deviceID);
  EXPECT_EQ(std::string(48, 'd'), test::textOf(record.deviceSecret));
  EXPECT_EQ("mac-test", record.daemonID);
  EXPECT_EQ("mac.local", record.daemonHost);
  EXPECT_EQ(mac_.spki(), record.daemonSPKI);
  EXPECT_EQ(mac_.pq(), record.daemonPQ);
  EXPECT_EQ(mac_.fingerprint(), record.daemonFingerprint);
  EXPECT_TRUE(record.cloud);
  EXPECT_EQ((std::vector<std::string>{"abcde-fghjk", "23456-789ab"}), record.recoveryCodes);
  // A member of its own and not a count of recoveryCodes, which holds two here.
  EXPECT_EQ(0, record.recoveryLeft);
  EXPECT_TRUE(record.verifiesProof(phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw()));
}

TEST_F(PairingTest, RefusesARecordWithoutWhatThePhoneNeeds) {
  using Change = std::function<void(nlohmann::json&)>;
  // Each change spoils one required member by removing it, giving it the wrong kind or making its
  // base64 unreadable. The proofs are not among them: without one the record still reads, and
  // verifiesProof refuses it later.
  const Change kChanges[] = {
      [](nlohmann::json& a) { a.erase("device_id"); },
      [](nlohmann::json& a) { a["fingerprint"] = 5; },
      [](nlohmann::json& a) { a.erase("device_secret"); },
      [](nlohmann::json& a) { a["daemon"] = "mac"; },
      [](nlohmann::json& a) { a["daemon"].erase("daemon_id"); },
      [](nlohmann::json& a) { a["daemon"]["spki_b64"] = "not base64!"; },
      [](nlohmann::json& a) { a["daemon"].erase("fingerprint"); },
  };
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(i);
    nlohmann::json inner = answer();
    kChanges[i](inner);
    EXPECT_EQ("malformed request: the pairing reply came back wrong",
              sentenceOf<RequestError>([&] { Pairing::from(inner); }));
  }
}

TEST_F(PairingTest, ReadsOptionalMembersWithTheirDefaults) {
  nlohmann::json inner = answer();
  // One entry that is not text empties the whole list, so "a" is lost as well. The text "7" below
  // is not converted and leaves 0.
  inner["recovery_codes"] = {"a", 5};
  inner["recovery_left"] = "7";
  // An unreadable post-quantum key counts as absent, while an unreadable spki_b64 refuses the
  // whole record.
  inner["daemon"]["pq_b64"] = "***";
  inner["daemon"].erase("host");
  inner["daemon"].erase("cloud");
  inner["proof_pq"] = "***";
  const Pairing record = Pairing::from(inner);
  EXPECT_TRUE(record.recoveryCodes.empty());
  EXPECT_EQ(0, record.recoveryLeft);
  EXPECT_FALSE(record.daemonPQ);
  EXPECT_FALSE(record.proofPQ);
  EXPECT_EQ("", record.daemonHost);
  EXPECT_FALSE(record.cloud);
  // Without the computer's post-quantum key the P-256 proof alone decides.
  EXPECT_TRUE(record.verifiesProof(phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw()));
}

TEST_F(PairingTest, TheProofFailsForAnyKeyOrSignatureThatIsNotRight) {
  using Change = std::function<void(nlohmann::json&)>;
  // With a post-quantum key in the record both proofs must hold, so dropping proof_pq is enough to
  // fail. The ids are changed after signing, which makes the rebuilt text differ from the signed
  // one. An empty spki_b64 still passes as base64, so the record is built and only the proof
  // fails.
  const Change kChanges[] = {
      [](nlohmann::json& a) { a.erase("proof"); },
      [](nlohmann::json& a) { a.erase("proof_pq"); },
      [](nlohmann::json& a) { a["proof"] = a["proof_pq"]; },
      [](nlohmann::json& a) { a["daemon"]["spki_b64"] = ""; },
      [](nlohmann::json& a) { a["device_id"] = "phone-2"; },
      [](nlohmann::json& a) { a["daemon"]["daemon_id"] = "mac-other"; },
      [](nlohmann::json& a) { a["daemon"]["pq_b64"] = kit::Base64::encode(MacStandIn().pq()); },
  };
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(i);
    nlohmann::json inner = answer();
    kChanges[i](inner);
    EXPECT_FALSE(proves(inner));
  }
  // Keys other than the ones offered change the text the computer signed.
  const Pairing record = Pairing::from(answer());
  const SoftwareSigner other;
  EXPECT_FALSE(record.verifiesProof(other.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw()));
  EXPECT_FALSE(record.verifiesProof(phone_.publicKeyDER(), other.pqPublicKey(), cloud_.publicKey().raw()));
  EXPECT_FALSE(record.verifiesProof(phone_.publicKeyDER(), phone_.pqPublicKey(), other.publicKeyDER()));
}

TEST_F(PairingTest, TheProofTextJoinsSevenParts) {
  // Five arguments make seven parts: the fixed prefix goes in front and a last "-" is added
  // behind.
  const crypto::Bytes text = PairingProof::textOfFingerprints("mac", "phone", "a", "-", "-");
  EXPECT_EQ("vellacort-paired-v1|mac|phone|a|-|-|-", std::string(text.begin(), text.end()));
  const crypto::Bytes keys =
      PairingProof::text("mac-test", "phone-1", phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw());
  EXPECT_EQ(mac_.proofText("phone-1", phone_.publicKeyDER(), phone_.pqPublicKey(), cloud_.publicKey().raw()),
            std::string(keys.begin(), keys.end()));
}

TEST_F(PairingTest, OpensOnlyASealedAnswerForThisPhone) {
  const auto raw = cloud_.publicKey().raw();
  const struct {
    const char* why;
    nlohmann::json reply;
    // The device id the phone expects. When it is empty, the envelope's id is taken but must still
    // match device_id inside: the last case is sealed for phone-2 around an answer naming phone-1
    // and fails there.
    const char* expected;
    std::string sentence;
  } kCases[] = {
      {"in the clear", answer(), "phone-1", "malformed request: that computer answered the pairing in the clear"},
      {"kind reply", MacStandIn::wrap(answer(), raw, "phone-1", "reply"), "phone-1",
       "malformed request: that pairing answer is not for this phone's offer"},
      {"another id", MacStandIn::wrap(answer(), raw, "phone-2"), "phone-1",
       "malformed request: that pairing answer is not for this phone's offer"},
      {"another id inside", MacStandIn::wrap(answer(), raw, "phone-2"), "",
       "malformed request: that pairing answer names another device"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<RequestError>([&] { DaemonClient::unwrap(c.reply, cloud_, c.expected); }));
  }
  // An envelope that is not one, or that does not open, is the envelope's
  // own error to word.
  const struct {
    const char* why;
    nlohmann::json reply;
    std::string sentence;
  } kUnopened[] = {
      {"an envelope missing a member",
       {{"sealed", {{"v", 2}, {"kind", "pairing"}}}},
       "not a usable envelope: a cloud envelope field is missing"},
      {"sealed to another key", MacStandIn::wrap(answer(), MacStandIn().cloudKey().publicKey().raw(), "phone-1"),
       "the box did not open"},
  };
  for (const auto& c : kUnopened) {
    SCOPED_TRACE(c.why);
    // These end in SealedError and not RequestError. The second envelope has the right kind and
    // id, and fails only when it is opened.
    EXPECT_EQ(c.sentence, sentenceOf<kit::SealedError>([&] { DaemonClient::unwrap(c.reply, cloud_, "phone-1"); }));
  }
  // A recovery that does not know its device id takes any, bound inside.
  EXPECT_EQ("phone-1", DaemonClient::unwrap(MacStandIn::wrap(answer(), raw, "phone-1"), cloud_, "")["device_id"]);
  // Right key, kind and id around a JSON list: the envelope opens, and the refusal comes from its
  // content not being an object.
  nlohmann::json notObject = {{"sealed", kit::CloudSeal::seal(test::bytes("[1]"), raw, "pairing", "p").asDictionary()}};
  EXPECT_EQ("malformed request: the sealed answer did not decode",
            sentenceOf<RequestError>([&] { DaemonClient::unwrap(notObject, cloud_, "p"); }));
}

}  // namespace
}  // namespace vellacort::phone
