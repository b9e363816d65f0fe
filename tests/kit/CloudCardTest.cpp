/*
 * Checks that a cloud card is written to exact bytes and read back only when its signatures and
 * fields hold up. Writing builds one message from the daemon id, the base64 key and the time, then
 * hands it to a P-256 signer and, if given, an ML-DSA-65 signer. Reading takes the pinned public
 * keys and gives an empty optional for a bad card instead of throwing. Stored vectors cover exact
 * bytes; freshly generated keys cover the defects, one at a time.
 */
#include <gtest/gtest.h>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudCard.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;

// Copies one byte to one char, so that messages can be compared with string literals and print
// legibly on failure.
std::string cardText(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(CloudCardTest, KnownCardsAreReadAndWrittenByteForByte) {
  const json file = testing::loadVectors("card/generated_cloud_cards.json");
  testing::Fields top(file);
  SCOPED_TRACE(top.text("generator"));
  const crypto::Bytes spki = top.bytes("pinned_spki");
  const crypto::Bytes pq = top.bytes("pinned_pq");
  const crypto::Bytes xwing = top.bytes("xwing_pk");
  const auto p256 = crypto::P256PrivateKey::fromRaw(top.bytes("p256_d"));
  const auto mldsa = crypto::MlDsa65PrivateKey::fromSeed(top.bytes("mldsa_seed"));
  // The private keys below must belong to the pinned public ones; a mismatch here explains any
  // signature failure later in the test.
  EXPECT_EQ(spki, p256.publicKey().der());
  EXPECT_EQ(pq, mldsa.publicKey().raw());

  int accepted = 0;
  int rewritten = 0;
  for (const auto& testCase : top.at("tests")) {
    testing::Fields t(testCase);
    const std::string trace = t.trace();
    SCOPED_TRACE(trace);
    const std::string text = t.text("json");
    // Inside a case pinned_pq is a boolean that says whether to pin, while the top-level field of
    // the same name holds the key bytes.
    const bool pinPQ = t.at("pinned_pq").get<bool>();
    const auto card =
        CloudCard::read(text, spki, pinPQ ? std::optional<std::span<const std::uint8_t>>(pq) : std::nullopt);
    // A fatal check, because the lines below dereference the card whenever there is one.
    ASSERT_EQ(t.at("accepted").get<bool>(), card.has_value());
    if (!card) {
      continue;
    }
    ++accepted;
    EXPECT_EQ("d1", card->daemonID);
    EXPECT_EQ(xwing, card->key);
    EXPECT_EQ(1700000000, card->at);

    // Writing the same card with the same signatures gives the same bytes:
    // the P-256 signer hands back the vector's own (deterministic) signature,
    // the ML-DSA-65 one signs deterministically from the seed.
    const json parsed = json::parse(text);
    const auto sig = Base64::decode(parsed.at("sig").get<std::string>());
    ASSERT_TRUE(sig.has_value());
    // The returned signature is fixed, so a wrongly built message would not show in the output.
    // Verifying the signature against the message is what ties the two together.
    const CloudCard::Signer sign = [&](std::span<const std::uint8_t> message) {
      EXPECT_TRUE(p256.publicKey().verify(*sig, message));
      return *sig;
    };
    const CloudCard::Signer signPQ = [&](std::span<const std::uint8_t> message) {
      return mldsa.signDeterministic(message);
    };
    // rfind at position 0 is a starts-with test, and the colon keeps tcId 10 and the like from
    // matching.
    if (trace.rfind("tcId 1:", 0) == 0) {
      EXPECT_EQ(top.text("message_of_case_1"),
                cardText(CloudCard::message("d1", parsed.at("key").get<std::string>(), 1700000000)));
      EXPECT_EQ(text, CloudCard::json("d1", xwing, 1700000000, sign, signPQ));
      ++rewritten;
    }
    // A vector without sig_pq must come from the writer called without a second signer.
    if (!parsed.contains("sig_pq")) {
      EXPECT_EQ(text, CloudCard::json("d1", xwing, 1700000000, sign));
      ++rewritten;
    }
    EXPECT_EQ(std::vector<std::string>{}, t.unread());
  }
  // The counts keep the loop from passing when cards are refused or never rewritten; they change
  // together with the vector file.
  EXPECT_EQ(4, accepted);
  EXPECT_EQ(2, rewritten);  // case 1 with both signatures, case 3 without sig_pq
  EXPECT_EQ(std::vector<std::string>{}, top.unread());
}

// The parts are joined by bars with nothing escaped: the slash and equals sign of base64 stay as
// they are, a negative time keeps its sign, and empty parts still leave their bars.
TEST(CloudCardTest, MessageJoinsContextIdKeyAndTime) {
  EXPECT_EQ("vellacort-cloud-card|d1|K|5", cardText(CloudCard::message("d1", "K", 5)));
  EXPECT_EQ("vellacort-cloud-card|d1|a/b=|-5", cardText(CloudCard::message("d1", "a/b=", -5)));
  EXPECT_EQ("vellacort-cloud-card|||0", cardText(CloudCard::message("", "", 0)));
}

// Key pairs are generated once for the suite and shared by its tests, so a test must not change
// them.
class CloudCardKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new Keys{crypto::P256PrivateKey::generate(), crypto::MlDsa65PrivateKey::generate(),
                     crypto::XWingPrivateKey::generate().publicKey().raw(), crypto::P256PrivateKey::generate()};
  }
  static void TearDownTestSuite() { delete keys_; }

  // The braces in SetUpTestSuite fill these in declaration order, and two members have the same
  // type, so swapping p256 and stranger would still compile. Of the X-Wing pair only the raw
  // public key is kept, as nothing here opens a box.
  struct Keys {
    crypto::P256PrivateKey p256;
    crypto::MlDsa65PrivateKey mldsa;
    crypto::Bytes xwing;
    crypto::P256PrivateKey stranger;
  };
  // Null until SetUpTestSuite runs; the signers below look it up when they are called, not when
  // they are made.
  static Keys* keys_;

  static CloudCard::Signer sign() {
    return [](std::span<const std::uint8_t> m) { return keys_->p256.sign(m); };
  }
  static CloudCard::Signer signPQ() {
    return [](std::span<const std::uint8_t> m) { return keys_->mldsa.sign(m); };
  }
  static std::optional<CloudCard> read(const std::string& text, bool pinPQ) {
    const crypto::Bytes spki = keys_->p256.publicKey().der();
    // A span does not own its bytes. The temporary key lives until the end of this full
    // expression, which covers the call; building the optional in a statement of its own could
    // leave it dangling.
    return CloudCard::read(
        text, spki,
        pinPQ ? std::optional<std::span<const std::uint8_t>>(keys_->mldsa.publicKey().raw()) : std::nullopt);
  }
};
CloudCardKeys::Keys* CloudCardKeys::keys_ = nullptr;

TEST_F(CloudCardKeys, WithAndWithoutThePostQuantumSignature) {
  const std::string both = CloudCard::json("mac-1", keys_->xwing, 1700000000, sign(), signPQ());
  const std::string classic = CloudCard::json("mac-1", keys_->xwing, 1700000000, sign());
  const json classicObject = json::parse(classic);
  std::vector<std::string> keys;
  // nlohmann's objects iterate in sorted key order, so this shows which members exist, not their
  // order in the text.
  for (const auto& [key, value] : classicObject.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ((std::vector<std::string>{"at", "daemon_id", "key", "sig"}), keys);
  EXPECT_TRUE(json::parse(both).contains("sig_pq"));

  const CloudCard expected{"mac-1", keys_->xwing, 1700000000};
  EXPECT_EQ(expected, read(both, true));
  EXPECT_EQ(expected, read(both, false));
  EXPECT_EQ(expected, read(classic, false));
  // Pinning a post-quantum key makes sig_pq mandatory. Otherwise removing the member would be
  // enough to skip its check.
  EXPECT_EQ(std::nullopt, read(classic, true));
}

TEST_F(CloudCardKeys, RefusesEveryDefect) {
  const json good = json::parse(CloudCard::json("mac-1", keys_->xwing, 1700000000, sign(), signPQ()));
  // Both helpers alter a copy of the good card and do not sign again, so each case has one change
  // and the original signatures.
  const auto with = [&](const char* key, json value) {
    json out = good;
    out[key] = std::move(value);
    return out.dump();
  };
  const auto without = [&](const char* key) {
    json out = good;
    out.erase(key);
    return out.dump();
  };
  const std::string keyText = good.at("key").get<std::string>();
  // A key that is valid base64 but not an X-Wing key, signed properly.
  const crypto::Bytes notAKey(crypto::XWingPublicKey::kSize, 0xFF);
  const std::string signedNotAKey = CloudCard::json("mac-1", notAKey, 1700000000, sign(), signPQ());
  // Well-formed and over the right message, but made with a P-256 key that read does not pin.
  const std::string byStranger = CloudCard::json(
      "mac-1", keys_->xwing, 1700000000, [](std::span<const std::uint8_t> m) { return keys_->stranger.sign(m); },
      signPQ());
  // 3309 bytes is the length of an ML-DSA-65 signature, so this one has the right size and fails
  // on its content.
  const std::string badPQ = CloudCard::json("mac-1", keys_->xwing, 1700000000, sign(),
                                            [](std::span<const std::uint8_t>) { return crypto::Bytes(3309, 1); });
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"at changed", with("at", 1700000001)},
      {"daemon_id changed", with("daemon_id", "mac-2")},
      {"at as a text", with("at", "1700000000")},
      {"at as a float", with("at", 1700000000.5)},
      {"at beyond 64 bits", with("at", 18446744073709551615ull)},
      {"no at", without("at")},
      {"no daemon_id", without("daemon_id")},
      {"daemon_id a number", with("daemon_id", 1)},
      {"no key", without("key")},
      {"key with a line break", with("key", keyText.substr(0, 76) + "\n" + keyText.substr(76))},
      {"no sig", without("sig")},
      {"sig not base64", with("sig", "***")},
      {"sig a number", with("sig", 7)},
      {"sig from another key", byStranger},
      {"sig_pq that does not verify", badPQ},
      {"sig_pq not base64", with("sig_pq", "!")},
      {"not an X-Wing key", signedNotAKey},
      {"not JSON", "{"},
      {"a list", "[]"},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(std::nullopt, read(c.text, true));
  }
  // Without a pinned post-quantum key, sig_pq is not looked at.
  EXPECT_TRUE(read(badPQ, false).has_value());
  EXPECT_TRUE(read(with("sig_pq", 7), false).has_value());
  // A pinned key that does not parse refuses every card.
  EXPECT_EQ(std::nullopt, CloudCard::read(good.dump(), crypto::Bytes(91, 0), std::nullopt));
  // A named variable, since the span passed below only points at it. The card itself is good, so
  // the ten-byte pinned key is the reason for the refusal.
  const crypto::Bytes shortPQ(10);
  EXPECT_EQ(std::nullopt, CloudCard::read(good.dump(), keys_->p256.publicKey().der(),
                                          std::optional<std::span<const std::uint8_t>>(shortPQ)));
}

TEST_F(CloudCardKeys, WriterPassesSignerFailuresOn) {
  int pqCalls = 0;
  const CloudCard::Signer failing = [](std::span<const std::uint8_t>) -> crypto::Bytes {
    throw std::runtime_error("the signing key is not available");
  };
  const CloudCard::Signer counting = [&](std::span<const std::uint8_t>) {
    ++pqCalls;
    return crypto::Bytes{1};
  };
  testing::expectSentence<std::runtime_error>("the signing key is not available",
                                              [&] { CloudCard::json("d", keys_->xwing, 1, failing, counting); });
  // The classical signature comes first; when it fails, the second signer is not asked at all.
  EXPECT_EQ(0, pqCalls);
  // A failing second signer must not leave a card with the classical signature alone: the error
  // goes to the caller.
  testing::expectSentence<std::runtime_error>("the signing key is not available",
                                              [&] { CloudCard::json("d", keys_->xwing, 1, sign(), failing); });
}

}  // namespace
}  // namespace vellacort::kit
