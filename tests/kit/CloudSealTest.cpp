/*
 * Checks sealing from padding to envelope and back. A payload gets a four-byte length prefix and
 * zeros up to a fixed bucket size, is encrypted to an X-Wing public key with kind and id bound in
 * as associated data, and ends up as base64 in a CloudEnvelope. Opening goes the other way. Faults
 * in the envelope or the box are SealedError, while a key or encapsulation that cannot be set up
 * stays a CryptoError.
 */
#include <gtest/gtest.h>

#include "crypto/CryptoError.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;
using testing::bytesOfView;
using testing::expectSentence;

// sealDerand takes its randomness from the vector's eseed, which makes the result repeatable; seal
// draws fresh randomness and could not be compared with stored bytes.
TEST(CloudSealTest, KnownEnvelopesSealAndOpenByteForByte) {
  const json file = testing::loadVectors("envelope/generated_sealed_envelopes.json");
  testing::Fields top(file);
  SCOPED_TRACE(top.text("generator"));
  EXPECT_EQ(CloudSeal::info, top.text("info"));
  const auto key = crypto::XWingPrivateKey::fromSeed(top.bytes("recipient_sk"));
  const crypto::Bytes recipient = top.bytes("recipient_pk");
  // The stored public key must belong to the stored private key, or no vector could open.
  EXPECT_EQ(recipient, key.publicKey().raw());

  int opened = 0;
  for (const auto& testCase : top.at("tests")) {
    testing::Fields t(testCase);
    SCOPED_TRACE(t.trace());
    const std::string result = t.text("result");
    const json object = t.at("envelope");
    if (result == "opens") {
      const crypto::Bytes plaintext = t.bytes("pt");
      const CloudEnvelope sealed =
          CloudSeal::sealDerand(plaintext, recipient, t.text("kind"), t.text("id"), t.bytes("eseed"));
      EXPECT_EQ(object, sealed.asDictionary());
      EXPECT_EQ(t.text("json"), sealed.json());
      const auto box = Base64::decode(sealed.box);
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(t.at("box_len").get<std::size_t>(), box->size());
      EXPECT_TRUE(CloudSeal::bucketed(box->size()));
      EXPECT_EQ(sealed, CloudEnvelope::fromJson(t.text("json")));
      EXPECT_EQ(plaintext, bytesOfView(CloudSeal::open(CloudEnvelope::fromObject(object), key).view()));
      ++opened;
    } else {
      ASSERT_TRUE(result == "refused" || result == "malformed") << result;
      // fromObject runs inside the lambda, because a malformed vector may already be refused there
      // and not in open.
      expectSentence<SealedError>(t.text("error"), [&] { CloudSeal::open(CloudEnvelope::fromObject(object), key); });
    }
    EXPECT_EQ(std::vector<std::string>{}, t.unread());
  }
  // Keeps the test from passing if the vectors that should open are missing from the file.
  EXPECT_EQ(4, opened);
  EXPECT_EQ(std::vector<std::string>{}, top.unread());
}

// The prefix takes four bytes of the bucket: 1020 + 4 = 1024 just fits the first, while 1021 + 4 =
// 1025 moves up to 4096.
TEST(CloudSealTest, PadFillsTheSmallestBucket) {
  const struct {
    std::size_t n;
    std::size_t padded;
  } kCases[] = {
      {0, 1024},     {1, 1024},      {1020, 1024},   {1021, 4096},    {4092, 4096},
      {4093, 16384}, {16380, 16384}, {16381, 65536}, {65533, 262144}, {262140, 262144},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    const crypto::Bytes data(c.n, 0xAB);
    const crypto::SecureBytes padded = CloudSeal::pad(data);
    ASSERT_EQ(c.padded, padded.size());
    const auto v = padded.view();
    // The length is stored with its highest byte first. Each byte is widened before the shift,
    // since a plain uint8_t would be promoted to int, where a shift by 24 can reach the sign bit.
    EXPECT_EQ(c.n, std::size_t{v[0]} << 24 | std::size_t{v[1]} << 16 | std::size_t{v[2]} << 8 | v[3]);
    EXPECT_TRUE(std::all_of(v.begin() + 4, v.begin() + 4 + static_cast<std::ptrdiff_t>(c.n),
                            [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(
        std::all_of(v.begin() + 4 + static_cast<std::ptrdiff_t>(c.n), v.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(data, bytesOfView(CloudSeal::unpad(v).view()));
  }
  // 262141 + 4 is one byte more than the largest bucket, 262144.
  expectSentence<SealedError>("the payload does not fit the largest bucket",
                              [] { CloudSeal::pad(crypto::Bytes(262141)); });
}

TEST(CloudSealTest, UnpadReadsTheLengthPrefix) {
  // Writes the length with its highest byte first, over a filler of 0x55 that stands out from zero
  // padding. total must be at least 4.
  const auto prefixed = [](std::uint32_t length, std::size_t total) {
    crypto::Bytes out(total, 0x55);
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return out;
  };
  // A prefix may claim at most the bytes that follow it: in 1024 bytes 1020 is accepted and 1021
  // refused. The largest prefix is there because adding 4 to it in 32 bits would wrap round to 3
  // and look small. With prefix 2 in 7 bytes, the three left over are ignored.
  const struct {
    const char* why;
    crypto::Bytes in;
    const char* sentence;  // nullptr: gives `size` bytes
    std::size_t size;
  } kCases[] = {
      {"3 bytes", crypto::Bytes(3), "not a usable envelope: shorter than its own length prefix", 0},
      {"no bytes", crypto::Bytes(), "not a usable envelope: shorter than its own length prefix", 0},
      {"prefix 2000 in 1024", prefixed(2000, 1024), "not a usable envelope: the length prefix points past the end", 0},
      {"prefix 1021 in 1024", prefixed(1021, 1024), "not a usable envelope: the length prefix points past the end", 0},
      {"the largest prefix", prefixed(0xFFFFFFFF, 1024), "not a usable envelope: the length prefix points past the end",
       0},
      {"prefix 1020 in 1024", prefixed(1020, 1024), nullptr, 1020},
      {"prefix 0 in 4", prefixed(0, 4), nullptr, 0},
      {"trailing bytes that are not zero are ignored", prefixed(2, 7), nullptr, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.sentence != nullptr) {
      expectSentence<SealedError>(c.sentence, [&] { CloudSeal::unpad(c.in); });
    } else {
      const crypto::SecureBytes out = CloudSeal::unpad(c.in);
      EXPECT_EQ(crypto::Bytes(c.in.begin() + 4, c.in.begin() + 4 + static_cast<std::ptrdiff_t>(c.size)),
                bytesOfView(out.view()));
    }
  }
}

// A box is its bucket plus 16 bytes, as in 1024 + 16 = 1040. A bare bucket size such as 1024 is
// therefore not a box size, nor is one byte to either side of 1040.
TEST(CloudSealTest, BucketedKnowsTheBoxSizes) {
  for (const std::size_t size : {1040u, 4112u, 16400u, 65552u, 262160u}) {
    EXPECT_TRUE(CloudSeal::bucketed(size)) << size;
  }
  for (const std::size_t size : {0u, 16u, 1024u, 1039u, 1041u, 4096u, 262144u, 262176u}) {
    EXPECT_FALSE(CloudSeal::bucketed(size)) << size;
  }
}

// Kind and id go into the associated data, which is why an envelope with either one changed no
// longer opens. Empty parts keep their bars.
TEST(CloudSealTest, AadJoinsInfoKindAndId) {
  const std::string expected = "vellacort-cloud-v1|call|r-1";
  EXPECT_EQ(crypto::Bytes(expected.begin(), expected.end()), CloudSeal::aad("call", "r-1"));
  const std::string empty = "vellacort-cloud-v1||";
  EXPECT_EQ(crypto::Bytes(empty.begin(), empty.end()), CloudSeal::aad("", ""));
}

// Two key pairs made once for the suite: envelopes are sealed to mac_, and other_ serves as the
// wrong key.
class CloudSealRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mac_ = new crypto::XWingPrivateKey(crypto::XWingPrivateKey::generate());
    other_ = new crypto::XWingPrivateKey(crypto::XWingPrivateKey::generate());
  }
  static void TearDownTestSuite() {
    delete mac_;
    delete other_;
  }
  static crypto::XWingPrivateKey* mac_;
  static crypto::XWingPrivateKey* other_;
};
crypto::XWingPrivateKey* CloudSealRoundTrip::mac_ = nullptr;
crypto::XWingPrivateKey* CloudSealRoundTrip::other_ = nullptr;

TEST_F(CloudSealRoundTrip, EveryBucketOpensAgain) {
  // The empty payload, the largest one for the first bucket, the smallest for each bucket after
  // it, and the largest of all.
  for (const std::size_t n : {0u, 1020u, 1021u, 4093u, 16381u, 65533u, 262140u}) {
    SCOPED_TRACE(n);
    crypto::Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The cast keeps the low byte. As 7 is odd, the pattern runs through all 256 values before
      // it repeats, so shifted or swapped bytes show up.
      plaintext[i] = static_cast<std::uint8_t>(i * 7);
    }
    const CloudEnvelope envelope = CloudSeal::seal(plaintext, mac_->publicKey().raw(), "call", "c-1");
    EXPECT_EQ(2, envelope.v);
    EXPECT_EQ("call", envelope.kind);
    EXPECT_EQ("c-1", envelope.id);
    EXPECT_EQ(crypto::XWingPublicKey::kCiphertextSize, Base64::decode(envelope.enc)->size());
    EXPECT_TRUE(CloudSeal::bucketed(Base64::decode(envelope.box)->size()));
    // Goes through the text form as well, so writing and parsing are part of the round trip.
    EXPECT_EQ(plaintext, bytesOfView(CloudSeal::open(CloudEnvelope::fromJson(envelope.json()), *mac_).view()));
  }
  // A fresh encapsulation each time.
  const crypto::Bytes one{1};
  EXPECT_NE(CloudSeal::seal(one, mac_->publicKey().raw(), "k", "i").enc,
            CloudSeal::seal(one, mac_->publicKey().raw(), "k", "i").enc);
}

TEST_F(CloudSealRoundTrip, OpenRefusesWhatWasChanged) {
  const crypto::Bytes plaintext = {'s', 'e', 'c', 'r', 'e', 't'};
  const CloudEnvelope sealed = CloudSeal::seal(plaintext, mac_->publicKey().raw(), "call", "c-1");
  crypto::Bytes box = *Base64::decode(sealed.box);
  // Six bytes of payload fill the 1024 bucket and give a box of 1040 bytes, so index 100 exists.
  box[100] ^= 1;
  const std::string changedBox = Base64::encode(box);
  const std::string shortEnc = Base64::encode(crypto::Bytes(10));

  const struct {
    const char* why;
    CloudEnvelope envelope;
    const crypto::XWingPrivateKey* key;
    const char* sentence;
  } kCases[] = {
      {"the wrong key", sealed, other_, "the box did not open"},
      {"kind changed", CloudEnvelope("reply", sealed.id, sealed.enc, sealed.box), mac_, "the box did not open"},
      {"id changed", CloudEnvelope(sealed.kind, "c-2", sealed.enc, sealed.box), mac_, "the box did not open"},
      {"a bit of the box flipped", CloudEnvelope(sealed.kind, sealed.id, sealed.enc, changedBox), mac_,
       "the box did not open"},
      {"version 1",
       [&] {
         // The constructor takes no version, so it is changed on a copy.
         auto e = sealed;
         e.v = 1;
         return e;
       }(),
       mac_, "not a usable envelope: a cloud envelope field will not decode"},
      {"enc not base64", CloudEnvelope(sealed.kind, sealed.id, sealed.enc + "\n", sealed.box), mac_,
       "not a usable envelope: a cloud envelope field will not decode"},
      {"box in URL-safe base64",
       [&] {
         // 1040 bytes make 1388 base64 characters, so a slash or plus is practically certain to be
         // there to replace. The decoder must refuse the other alphabet.
         auto e = sealed;
         std::replace(e.box.begin(), e.box.end(), '/', '_');
         std::replace(e.box.begin(), e.box.end(), '+', '-');
         return e;
       }(),
       mac_, "not a usable envelope: a cloud envelope field will not decode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A wrong key, a changed kind or id and a flipped bit all give one sentence; open does not say
    // which it was.
    expectSentence<SealedError>(c.sentence, [&] { CloudSeal::open(c.envelope, *c.key); });
  }
  // A recipient that cannot be set up passes the crypto layer's own error on.
  EXPECT_THROW(CloudSeal::open(CloudEnvelope(sealed.kind, sealed.id, shortEnc, sealed.box), *mac_),
               crypto::CryptoError);
  // EXPECT_THROW also accepts derived types, so it cannot rule out a SealedError that derives from
  // CryptoError. The SealedError handler has to come first for the same reason.
  try {
    CloudSeal::open(CloudEnvelope(sealed.kind, sealed.id, shortEnc, sealed.box), *mac_);
  } catch (const SealedError&) {
    ADD_FAILURE() << "a set-up failure was reported as the envelope's own";
  } catch (const crypto::CryptoError&) {
  }
}

TEST_F(CloudSealRoundTrip, SealRefusesAKeyThatIsNotOne) {
  const crypto::Bytes plaintext{1};
  EXPECT_THROW(CloudSeal::seal(plaintext, crypto::Bytes(100), "k", "i"), crypto::CryptoError);
  EXPECT_THROW(CloudSeal::seal(plaintext, crypto::Bytes(), "k", "i"), crypto::CryptoError);
  // The recipient is valid here, so the refusal comes from the size alone: seal passes on the
  // limit that pad enforces.
  expectSentence<SealedError>("the payload does not fit the largest bucket",
                              [&] { CloudSeal::seal(crypto::Bytes(262141), mac_->publicKey().raw(), "k", "i"); });
}

}  // namespace
}  // namespace vellacort::kit
