/*
 * Checks the X-Wing hybrid of ML-KEM-768 and X25519: fixed vectors, round trips, changed
 * ciphertexts and refusals. Public keys and ciphertexts are the ML-KEM part followed by 32 bytes
 * of X25519, so the tests reach either half by its offset. A damaged ML-KEM half gives a different
 * secret without an error, while a low-order X25519 point must throw.
 */
#include "crypto/XWing.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/CryptoError.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;
using testing::expectSentence;
using testing::Fields;

// A point of order 8 on Curve25519 (RFC 7748 lists the low-order points);
// any exchange with it gives the all-zero secret.
const Bytes kLowOrderPoint = testing::fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

TEST(XWingTest, DraftVectors) {
  const auto file = testing::loadVectors("xwing/draft-connolly-cfrg-xwing-kem_test-vectors.json");
  // Stops an empty or shortened file from passing with too few rounds of the loop.
  ASSERT_EQ(3u, file.size());
  int index = 0;
  for (const auto& test : file) {
    Fields f(test);
    SCOPED_TRACE(testing::cat("vector ", std::to_string(index++)));
    const Bytes seed = f.bytes("seed");
    // The draft's private key is the seed itself.
    EXPECT_EQ(seed, f.bytes("sk"));
    const auto key = XWingPrivateKey::fromSeed(seed);
    EXPECT_EQ(f.bytes("pk"), key.publicKey().raw());
    const Bytes ct = f.bytes("ct");
    const Bytes ss = f.bytes("ss");
    // The public key goes through its raw bytes and back, so parsing is part of what the vector
    // checks. The fixed eseed replaces fresh randomness, which makes the ciphertext comparable
    // byte for byte.
    const Encapsulation e = XWingPublicKey::fromRaw(key.publicKey().raw()).encapsulateDerand(f.bytes("eseed"));
    EXPECT_EQ(ct, e.ciphertext);
    EXPECT_EQ(ss, bytesOfView(e.sharedSecret.view()));
    EXPECT_EQ(ss, bytesOfView(key.decapsulate(ct).view()));
    EXPECT_EQ(testing::noFields(), f.unread());
  }
}

TEST(XWingTest, FreshKeysRoundTrip) {
  const auto key = XWingPrivateKey::generate();
  ASSERT_EQ(XWingPrivateKey::kSeedSize, key.seed().size());
  ASSERT_EQ(XWingPublicKey::kSize, key.publicKey().raw().size());
  const Encapsulation e = key.publicKey().encapsulate();
  ASSERT_EQ(XWingPublicKey::kCiphertextSize, e.ciphertext.size());
  EXPECT_TRUE(constantTimeEqual(e.sharedSecret.view(), key.decapsulate(e.ciphertext).view()));
  // The seed alone gives the same key back.
  EXPECT_EQ(key.publicKey().raw(), XWingPrivateKey::fromSeed(key.seed().view()).publicKey().raw());
  // Two generated keys must differ; a generator stuck on one seed would still pass the round trip
  // above.
  EXPECT_NE(key.publicKey().raw(), XWingPrivateKey::generate().publicKey().raw());
}

TEST(XWingTest, EitherHalfOfAChangedCiphertextChangesTheSecret) {
  // Fixed seeds give the same key and ciphertext in each run, so a failure can be repeated.
  const auto key = XWingPrivateKey::fromSeed(Bytes(32, 5));
  const Encapsulation e = key.publicKey().encapsulateDerand(Bytes(64, 6));
  const struct {
    const char* why;
    // The ciphertext is 1088 bytes of ML-KEM and then 32 of X25519. Offset 10 therefore falls in
    // the first part, and 1100 is byte 12 of the second.
    std::size_t at;
  } kCases[] = {
      {"the ML-KEM ciphertext (implicit rejection)", 10},
      {"the X25519 ephemeral key", 1100},
      {"the last byte", 1118},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Bytes ct = e.ciphertext;
    // Flipping one bit always changes the byte, whatever it held; storing a fixed value might not.
    ct[c.at] ^= 0x02;
    // Decapsulation must still return here. ML-KEM answers a ciphertext that does not match with a
    // pseudorandom secret instead of an error, so the difference shows only in the comparison.
    EXPECT_FALSE(constantTimeEqual(e.sharedSecret.view(), key.decapsulate(ct).view()));
  }
}

TEST(XWingTest, LowOrderPointsFailInsteadOfGivingAWeakSecret) {
  const auto key = XWingPrivateKey::fromSeed(Bytes(32, 7));
  // A public key whose X25519 half is a low-order point: encapsulating to it
  // would give ss_X = 0, which an attacker knows.
  Bytes raw = key.publicKey().raw();
  // Overwrites the last 32 of the 1216 bytes, from offset 1184 on. The ML-KEM half stays valid, so
  // the refusal can come only from the exchange.
  std::copy(kLowOrderPoint.begin(), kLowOrderPoint.end(), raw.end() - 32);
  // Parsing accepts this key; the refusal comes later, when an exchange is tried with it.
  const auto weak = XWingPublicKey::fromRaw(raw);
  expectSentence<CryptoError>("the X25519 exchange failed", [&] { weak.encapsulate(); });
  expectSentence<CryptoError>("the X25519 exchange failed", [&] { weak.encapsulateDerand(Bytes(64, 1)); });

  // A ciphertext whose X25519 half is a low-order point.
  Bytes ct = key.publicKey().encapsulate().ciphertext;
  // The ML-KEM half remains a genuine ciphertext for this key, which leaves the X25519 point as
  // the only cause of the failure.
  std::copy(kLowOrderPoint.begin(), kLowOrderPoint.end(), ct.end() - 32);
  expectSentence<CryptoError>("the X25519 exchange failed", [&] { key.decapsulate(ct); });
}

TEST(XWingTest, RefusesWithTheSentenceShown) {
  const auto key = XWingPrivateKey::fromSeed(Bytes(32, 8));
  Bytes notReduced = key.publicKey().raw();
  // Coefficients are packed in 12 bits, low bits first: byte 0 gives 0xff and the low half of byte
  // 1 gives 0xf, together 0xfff. That is above the largest allowed value, 3328. The length stays
  // right, so the modulus check is what must refuse the key.
  notReduced[0] = 0xff;
  notReduced[1] = 0x0f;  // first coefficient 4095
  const struct {
    const char* why;
    // The calls run only in the loop below, and several capture by reference, so key and
    // notReduced must live until it ends.
    std::function<void()> call;
    const char* sentence;
  } kCases[] = {
      {"a 31-byte seed", [] { XWingPrivateKey::fromSeed(Bytes(31, 1)); }, "an X-Wing seed must be 32 bytes"},
      {"a 64-byte seed", [] { XWingPrivateKey::fromSeed(Bytes(64, 1)); }, "an X-Wing seed must be 32 bytes"},
      {"a bare ML-KEM key",
       [&] { XWingPublicKey::fromRaw(Bytes(key.publicKey().raw().begin(), key.publicKey().raw().end() - 32)); },
       "an X-Wing public key must be 1216 bytes"},
      {"a key with a byte too many",
       [&] {
         // Works on a copy, so the shared key stays intact for the other rows; the extra byte
         // makes it 1217 long.
         Bytes raw = key.publicKey().raw();
         raw.push_back(0);
         XWingPublicKey::fromRaw(raw);
       },
       "an X-Wing public key must be 1216 bytes"},
      {"an ML-KEM half that fails the modulus check", [&] { XWingPublicKey::fromRaw(notReduced); },
       "an ML-KEM-768 public key has a coefficient of q or more"},
      {"a 32-byte encapsulation seed", [&] { key.publicKey().encapsulateDerand(Bytes(32, 1)); },
       "an X-Wing encapsulation seed must be 64 bytes"},
      {"a bare ML-KEM ciphertext", [&] { key.decapsulate(Bytes(1088, 0)); }, "an X-Wing ciphertext must be 1120 bytes"},
      {"a ciphertext with a byte too many", [&] { key.decapsulate(Bytes(1121, 0)); },
       "an X-Wing ciphertext must be 1120 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    expectSentence<CryptoError>(c.sentence, c.call);
  }
}

}  // namespace
}  // namespace vellacort::crypto
