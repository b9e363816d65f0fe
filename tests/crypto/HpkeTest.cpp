/*
 * Checks HPKE over X-Wing stage by stage: stored vectors fix the encapsulation seed, so the shared
 * secret, key schedule and ciphertext can each be compared byte for byte. One vector set goes
 * through seal and open. The other uses an AEAD that is run directly through OpenSSL, with keys
 * and nonces taken from the shared key schedule. A fixture then seals one message with fresh
 * randomness and opens it with altered inputs, separating failures that must look alike from
 * set-up faults that keep their own message. The last tests cover sealing to a bad public key and
 * the AEAD ids the key schedule accepts.
 */
#include "crypto/Hpke.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Hkdf.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;
using testing::expectSentence;
using testing::Fields;

// Used by the fixture below; the vector tests take their info from the files instead.
constexpr const char* kInfo = "vellacort-cloud-v1";

// thrownKind runs `call` and gives the kind of the CryptoError it throws,
// or nothing when it throws none.
template <typename Call>
std::optional<CryptoError::Kind> thrownKind(Call call) {
  // Only CryptoError is caught, so an exception of another type escapes to the test framework and
  // fails the test.
  try {
    call();
  } catch (const CryptoError& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(HpkeTest, OurSuiteKnownAnswers) {
  const auto file = testing::loadVectors("hpke/generated_xwing_hkdf-sha256_aes-256-gcm.json");
  ASSERT_EQ(0, file.at("mode"));
  ASSERT_EQ(Hpke::kKemXWing, file.at("kem_id"));
  ASSERT_EQ(Hpke::kKdfHkdfSha256, file.at("kdf_id"));
  ASSERT_EQ(Hpke::kAeadAes256Gcm, file.at("aead_id"));
  // A fixed count keeps an empty or shortened vector file from passing with nothing checked.
  ASSERT_EQ(4u, file.at("tests").size());
  for (const auto& test : file.at("tests")) {
    Fields f(test);
    SCOPED_TRACE(f.trace());
    const auto key = XWingPrivateKey::fromSeed(f.bytes("sk"));
    EXPECT_EQ(f.bytes("pk"), key.publicKey().raw());
    // The ASCII bytes of "HPKE" (48504b45), then the KEM, KDF and AEAD ids as two bytes each:
    // 647a, 0001, 0002.
    EXPECT_EQ(testing::fromHex("48504b45647a00010002"), f.bytes("suite_id"));
    const Bytes info = f.bytes("info");
    const Bytes aad = f.bytes("aad");
    const Bytes pt = f.bytes("pt");
    const Bytes enc = f.bytes("enc");
    const Bytes ct = f.bytes("ct");
    const Bytes eseed = f.bytes("eseed");

    // The intermediate values are compared before the whole message, so a mismatch shows which
    // stage went wrong: encapsulation, key schedule or AEAD.
    const Encapsulation e = key.publicKey().encapsulateDerand(eseed);
    EXPECT_EQ(f.bytes("shared_secret"), bytesOfView(e.sharedSecret.view()));
    const Hpke::KeySchedule schedule = Hpke::keySchedule(e.sharedSecret.view(), info);
    EXPECT_EQ(f.bytes("key"), bytesOfView(schedule.key.view()));
    EXPECT_EQ(f.bytes("base_nonce"), bytesOfView(schedule.baseNonce.view()));
    EXPECT_EQ(f.bytes("exporter_secret"), bytesOfView(schedule.exporterSecret.view()));

    // The same eseed repeats the encapsulation above, which is what makes enc and ct predictable.
    // Here enc is checked only through this call.
    const Hpke::Sealed sealed = Hpke::sealDerand(key.publicKey(), info, aad, pt, eseed);
    EXPECT_EQ(enc, sealed.enc);
    EXPECT_EQ(ct, sealed.ciphertext);
    EXPECT_EQ(pt, bytesOfView(Hpke::open(key, enc, info, aad, ct).view()));
    // Must come after the last read: a vector field that no line above has read is reported here,
    // so new data cannot go unchecked.
    EXPECT_EQ(testing::noFields(), f.unread());
  }
}

// chacha20Poly1305Seal stands in for the AEAD of the one published X-Wing
// vector, which this system does not otherwise use.
Bytes chacha20Poly1305Seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> aad, std::span<const std::uint8_t> pt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The ciphertext is as long as the plaintext, and the 16-byte tag follows it.
  Bytes out(pt.size() + 16);
  int length = 0;
  // The order matters to OpenSSL: key and nonce, then the aad (passed with a null output), then
  // the plaintext, and the tag only after the final call. ChaCha20 is a stream cipher, so the
  // final call writes no bytes and the tag can go at pt.size(). The chain stops at the first call
  // that fails.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &length, pt.data(), static_cast<int>(pt.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + pt.size(), &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size()) == 1;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns Bytes.
  EXPECT_TRUE(ok);
  return out;
}

TEST(HpkeTest, PublishedXWingVectorKeyScheduleAndMessages) {
  const auto file = testing::loadVectors("hpke/hpke-pq_mlkem768-x25519_hkdf-sha256_chacha20poly1305.json");
  ASSERT_EQ(1u, file.size());
  Fields f(file.at(0));
  EXPECT_EQ(0, f.number("mode"));
  EXPECT_EQ(Hpke::kKemXWing, f.number("kem_id"));
  EXPECT_EQ(Hpke::kKdfHkdfSha256, f.number("kdf_id"));
  const auto aeadId = static_cast<std::uint16_t>(f.number("aead_id"));
  ASSERT_EQ(3, aeadId);  // ChaCha20-Poly1305: everything before the AEAD is ours
  EXPECT_EQ(testing::fromHex("48504b45647a00010003"), f.bytes("suite_id"));
  // The recipient's key pair comes from skRm (the X-Wing seed) here; this
  // system never derives a key pair from other key material, so the vector's
  // ikmR is not used.
  f.ignore("ikmR");
  const auto key = XWingPrivateKey::fromSeed(f.bytes("skRm"));
  EXPECT_EQ(f.bytes("pkRm"), key.publicKey().raw());
  // ikmE is the encapsulation seed itself.
  const Encapsulation e = key.publicKey().encapsulateDerand(f.bytes("ikmE"));
  const Bytes enc = f.bytes("enc");
  EXPECT_EQ(enc, e.ciphertext);
  const Bytes sharedSecret = f.bytes("shared_secret");
  EXPECT_EQ(sharedSecret, bytesOfView(e.sharedSecret.view()));
  EXPECT_EQ(sharedSecret, bytesOfView(key.decapsulate(enc).view()));

  // The AEAD id is passed here because the vector's suite differs from the one used when the
  // argument is left out, as in the test above.
  const Hpke::KeySchedule schedule = Hpke::keySchedule(sharedSecret, f.bytes("info"), aeadId);
  EXPECT_EQ(f.bytes("key"), bytesOfView(schedule.key.view()));
  const Bytes baseNonce = f.bytes("base_nonce");
  EXPECT_EQ(baseNonce, bytesOfView(schedule.baseNonce.view()));
  EXPECT_EQ(f.bytes("exporter_secret"), bytesOfView(schedule.exporterSecret.view()));

  std::uint64_t sequence = 0;
  for (const auto& encryption : f.at("encryptions")) {
    Fields m(encryption);
    SCOPED_TRACE(testing::cat("message ", std::to_string(sequence)));
    // nonce = base_nonce XOR I2OSP(sequence, 12)
    Bytes nonce = baseNonce;
    // The counter has 64 bits, so it reaches only the last 8 of the 12 nonce bytes, lowest byte
    // last; the first 4 stay as in baseNonce. Sequence 1 changes only nonce[11], by XOR with 1;
    // sequence 258 would XOR nonce[11] with 2 and nonce[10] with 1.
    for (std::size_t i = 0; i < 8; ++i) {
      nonce[11 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
    }
    EXPECT_EQ(m.bytes("nonce"), nonce);
    EXPECT_EQ(m.bytes("ct"), chacha20Poly1305Seal(schedule.key.view(), nonce, m.bytes("aad"), m.bytes("pt")));
    EXPECT_EQ(testing::noFields(), m.unread());
    ++sequence;
  }
  EXPECT_EQ(10u, sequence);

  // Secret export: LabeledExpand(exporter_secret, "sec", context, L).
  int exports = 0;
  for (const auto& exported : f.at("exports")) {
    Fields x(exported);
    SCOPED_TRACE(testing::cat("export ", std::to_string(exports++)));
    const auto length = static_cast<std::size_t>(x.number("L"));
    // The HKDF info is built by plain concatenation in a fixed order: the length as two big-endian
    // bytes (32 gives 00 20), "HPKE-v1", the suite id, "sec", then the context. The string_view
    // loops leave out the terminating zero, which would change the output.
    Bytes labeled = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    for (char c : std::string_view("HPKE-v1")) {
      labeled.push_back(static_cast<std::uint8_t>(c));
    }
    const Bytes suite = testing::fromHex("48504b45647a00010003");
    labeled.insert(labeled.end(), suite.begin(), suite.end());
    for (char c : std::string_view("sec")) {
      labeled.push_back(static_cast<std::uint8_t>(c));
    }
    const Bytes context = x.bytes("exporter_context");
    labeled.insert(labeled.end(), context.begin(), context.end());
    // The exporter secret serves directly as the pseudo-random key, so there is no extract step.
    EXPECT_EQ(x.bytes("exported_value"),
              bytesOfView(Hkdf::expand(schedule.exporterSecret.view(), labeled, length).view()));
    EXPECT_EQ(testing::noFields(), x.unread());
  }
  EXPECT_EQ(5, exports);
  EXPECT_EQ(testing::noFields(), f.unread());
}

// A sealed message and its recipient, made once per test.
class HpkeSealed : public ::testing::Test {
 protected:
  HpkeSealed()
      : recipient_(XWingPrivateKey::fromSeed(Bytes(32, 0x42))),
        info_(bytesOfView(bytesOf(kInfo))),
        aad_(bytesOfView(bytesOf("vellacort-cloud-v1|call|r-1"))),
        plaintext_(1024, 0x5a),
        sealed_(Hpke::seal(recipient_.publicKey(), info_, aad_, plaintext_)) {}

  // Members are initialised in the order declared here, and sealed_ is made from the four before
  // it, so it must stay last.
  XWingPrivateKey recipient_;
  Bytes info_;
  Bytes aad_;
  Bytes plaintext_;
  Hpke::Sealed sealed_;
};

TEST_F(HpkeSealed, OpensWithTheSameInfoAndAad) {
  EXPECT_EQ(XWingPublicKey::kCiphertextSize, sealed_.enc.size());
  EXPECT_EQ(plaintext_.size() + 16, sealed_.ciphertext.size());
  EXPECT_EQ(plaintext_, bytesOfView(Hpke::open(recipient_, sealed_.enc, info_, aad_, sealed_.ciphertext).view()));
  // Each seal is a fresh encapsulation.
  const Hpke::Sealed again = Hpke::seal(recipient_.publicKey(), info_, aad_, plaintext_);
  // Both ciphertexts hold the same plaintext, info and aad, so a difference can come only from the
  // new encapsulation.
  EXPECT_NE(sealed_.enc, again.enc);
  EXPECT_NE(sealed_.ciphertext, again.ciphertext);
}

// Each case changes one input of a message that otherwise opens. All must end in the same sentence
// and kind, so the caller cannot tell which input was wrong.
TEST_F(HpkeSealed, AnyChangeIsNotOpened) {
  // Takes its argument by value, so the fixture's own bytes stay intact for the other cases.
  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  const auto stranger = XWingPrivateKey::fromSeed(Bytes(32, 0x43));
  const struct {
    const char* why;
    const XWingPrivateKey& key;
    // The offsets below choose the part that is hit. In the 1120-byte enc, the X25519 share is the
    // last 32 bytes, from 1088, so 1100 falls inside it. The ciphertext holds 1024 bytes and then
    // the tag at 1024 to 1039, so 1030 is a tag byte.
    Bytes enc, info, aad, ciphertext;
  } kCases[] = {
      {"another recipient", stranger, sealed_.enc, info_, aad_, sealed_.ciphertext},
      {"the ML-KEM half of enc changed", recipient_, flipped(sealed_.enc, 0), info_, aad_, sealed_.ciphertext},
      {"the X25519 half of enc changed", recipient_, flipped(sealed_.enc, 1100), info_, aad_, sealed_.ciphertext},
      {"another info", recipient_, sealed_.enc, flipped(info_, 0), aad_, sealed_.ciphertext},
      {"no info", recipient_, sealed_.enc, {}, aad_, sealed_.ciphertext},
      {"another aad", recipient_, sealed_.enc, info_, flipped(aad_, aad_.size() - 1), sealed_.ciphertext},
      {"a changed ciphertext", recipient_, sealed_.enc, info_, aad_, flipped(sealed_.ciphertext, 7)},
      {"a changed tag", recipient_, sealed_.enc, info_, aad_, flipped(sealed_.ciphertext, 1030)},
      {"a ciphertext shorter than a tag", recipient_, sealed_.enc, info_, aad_, Bytes(15, 0)},
      {"an empty ciphertext", recipient_, sealed_.enc, info_, aad_, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Run twice per case, once for the sentence and once for the kind.
    const auto open = [&] { Hpke::open(c.key, c.enc, c.info, c.aad, c.ciphertext); };
    expectSentence<CryptoError>(Hpke::kNotOpened, open);
    EXPECT_EQ(CryptoError::Kind::unopened, thrownKind(open));
  }
}

TEST_F(HpkeSealed, SetUpFaultsKeepTheirOwnSentence) {
  // Only the X25519 share at the end of enc is replaced, so the length stays right and the fault
  // shows up in the exchange itself. With a low-order point the X25519 result is all zero,
  // whatever the private key.
  Bytes lowOrder = sealed_.enc;
  const Bytes point = testing::fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  std::copy(point.begin(), point.end(), lowOrder.end() - 32);
  const struct {
    const char* why;
    Bytes enc;
    const char* sentence;
    CryptoError::Kind kind;
  } kCases[] = {
      {"enc one byte short", Bytes(sealed_.enc.begin(), sealed_.enc.end() - 1),
       "an HPKE encapsulated key must be 1120 bytes", CryptoError::Kind::malformed},
      {"enc one byte long",
       [this] {
         // Copied first, so that sealed_ keeps its proper length for the other cases.
         Bytes b = sealed_.enc;
         b.push_back(0);
         return b;
       }(),
       "an HPKE encapsulated key must be 1120 bytes", CryptoError::Kind::malformed},
      {"no enc", {}, "an HPKE encapsulated key must be 1120 bytes", CryptoError::Kind::malformed},
      {"a low-order X25519 point in enc", lowOrder, "the X25519 exchange failed", CryptoError::Kind::failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto open = [&] { Hpke::open(recipient_, c.enc, info_, aad_, sealed_.ciphertext); };
    expectSentence<CryptoError>(c.sentence, open);
    EXPECT_EQ(c.kind, thrownKind(open));
  }
}

TEST(HpkeTest, SealingToAWeakKeyFails) {
  Bytes raw = XWingPrivateKey::fromSeed(Bytes(32, 1)).publicKey().raw();
  const Bytes point = testing::fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  std::copy(point.begin(), point.end(), raw.end() - 32);
  // Taking in the raw key raises no error, since its length is right; the low-order point is
  // noticed only when a seal does the exchange.
  const auto weak = XWingPublicKey::fromRaw(raw);
  expectSentence<CryptoError>("the X25519 exchange failed", [&] { Hpke::seal(weak, {}, {}, Bytes(3, 1)); });
  // The key is still the weak one, yet the seed's sentence is expected: the seed length has to be
  // checked before the exchange is tried.
  expectSentence<CryptoError>("an X-Wing encapsulation seed must be 64 bytes",
                              [&] { Hpke::sealDerand(weak, {}, {}, {}, Bytes(63, 0)); });
}

TEST(HpkeTest, KeyScheduleTakesOnlyKnownAeads) {
  // One secret serves the whole test, so in the last comparison the AEAD id is the only input that
  // differs.
  const Bytes secret(32, 9);
  for (std::uint16_t aead : {std::uint16_t{0x0001}, std::uint16_t{0x0004}, std::uint16_t{0xffff}}) {
    SCOPED_TRACE(aead);
    expectSentence<CryptoError>("the HPKE AEAD is not one this build knows",
                                [&] { Hpke::keySchedule(secret, {}, aead); });
  }
  // The AEAD id is part of every label, so the two suites never share keys.
  EXPECT_NE(bytesOfView(Hpke::keySchedule(secret, {}, 2).key.view()),
            bytesOfView(Hpke::keySchedule(secret, {}, 3).key.view()));
}

}  // namespace
}  // namespace vellacort::crypto
