/*
 * Checks AesGcm::seal and AesGcm::open three ways: against the Wycheproof vectors, against inputs
 * altered or mis-sized by hand, and by scanning memory for plaintext left behind. Sealed bytes are
 * the ciphertext followed by a 16-byte tag, and the key and nonce must be 32 and 12 bytes.
 * Refusals are matched by the sentence of the CryptoError thrown, so a failure for the wrong
 * reason does not pass.
 */
#include "crypto/AesGcm.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "crypto/CryptoError.hpp"
#include "support/MemoryScan.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;
using testing::expectSentence;
using testing::Fields;
using testing::makeCanary;
using testing::plainCopies;

TEST(AesGcmTest, WycheproofAes256Gcm) {
  const auto file = testing::loadVectors("hkdf-aes/wycheproof_aes_gcm_test.trimmed.json");
  ASSERT_EQ("AES-GCM", file.at("algorithm"));
  // Compared with the file's own numberOfTests at the end, so a loop that visits nothing or skips
  // a case fails. An ASSERT that fails inside the callback leaves only the callback; the size
  // checks come before the increment, so a case of another size also leaves the count short.
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json& group, const nlohmann::json& test) {
    // The file keeps only the sizes this system uses.
    ASSERT_EQ(256, group.at("keySize"));
    ASSERT_EQ(96, group.at("ivSize"));
    ASSERT_EQ(128, group.at("tagSize"));
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    const Bytes key = f.bytes("key");
    const Bytes iv = f.bytes("iv");
    const Bytes aad = f.bytes("aad");
    const Bytes msg = f.bytes("msg");
    Bytes sealed = f.bytes("ct");
    const Bytes tag = f.bytes("tag");
    // The vectors hold ciphertext and tag apart, while seal returns and open takes them joined,
    // tag last.
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    const std::string result = f.text("result");
    f.flags();  // no "acceptable" results in this file
    if (result == "valid") {
      // GCM has no randomness of its own: the same key, nonce, aad and message give the same
      // bytes, so the output can be compared whole.
      EXPECT_EQ(sealed, AesGcm::seal(key, iv, aad, msg));
      EXPECT_EQ(msg, bytesOfView(AesGcm::open(key, iv, aad, sealed).view()));
    } else {
      ASSERT_EQ("invalid", result);
      expectSentence<CryptoError>(AesGcm::kNotAuthentic, [&] { AesGcm::open(key, iv, aad, sealed); });
    }
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(AesGcmTest, AnyChangeFailsToOpen) {
  const Bytes key(32, 0x11);
  const Bytes nonce(12, 0x22);
  const Bytes aad = {'k', 'i', 'n', 'd'};
  const Bytes plaintext(100, 0x33);
  const Bytes sealed = AesGcm::seal(key, nonce, aad, plaintext);
  ASSERT_EQ(plaintext.size() + AesGcm::kTagSize, sealed.size());
  // The unchanged input must open first; otherwise the refusals below could come from something
  // other than the change made.
  ASSERT_EQ(plaintext, bytesOfView(AesGcm::open(key, nonce, aad, sealed).view()));

  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // Each row spoils one argument and keeps the other three good. The sealed text is 100 + 16 = 116
  // bytes, so index 0 is ciphertext and index 115 is the tag's last byte. Cutting 16 leaves 100
  // bytes, still longer than a tag, whereas 15 and 0 bytes cannot hold one. All of them give the
  // same sentence, so a caller cannot tell which part was wrong.
  const struct {
    const char* why;
    Bytes key, nonce, aad, sealed;
  } kCases[] = {
      {"another key", flipped(key, 31), nonce, aad, sealed},
      {"another nonce", key, flipped(nonce, 0), aad, sealed},
      {"another aad", key, nonce, flipped(aad, 3), sealed},
      {"no aad", key, nonce, {}, sealed},
      {"a changed ciphertext byte", key, nonce, aad, flipped(sealed, 0)},
      {"a changed tag byte", key, nonce, aad, flipped(sealed, sealed.size() - 1)},
      {"the tag cut off", key, nonce, aad, Bytes(sealed.begin(), sealed.end() - 16)},
      {"one byte short of a tag", key, nonce, aad, Bytes(15, 0)},
      {"nothing at all", key, nonce, aad, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    expectSentence<CryptoError>(AesGcm::kNotAuthentic, [&] { AesGcm::open(c.key, c.nonce, c.aad, c.sealed); });
  }
}

TEST(AesGcmTest, EmptyPlaintextIsJustATag) {
  const Bytes key(32, 1);
  const Bytes nonce(12, 2);
  const Bytes sealed = AesGcm::seal(key, nonce, {}, {});
  // GCM pads nothing, so the sealed length is the plaintext's plus the tag: 0 + 16.
  EXPECT_EQ(AesGcm::kTagSize, sealed.size());
  EXPECT_TRUE(AesGcm::open(key, nonce, {}, sealed).empty());
}

TEST(AesGcmTest, RefusesWrongSizesWithTheSentenceShown) {
  const struct {
    const char* why;
    std::size_t keySize, nonceSize;
    const char* sentence;
  } kCases[] = {
      {"an AES-128 key", 16, 12, "an AES-256-GCM key must be 32 bytes"},
      {"a key one byte too long", 33, 12, "an AES-256-GCM key must be 32 bytes"},
      {"a 16-byte nonce", 32, 16, "an AES-GCM nonce must be 12 bytes"},
      {"no nonce", 32, 0, "an AES-GCM nonce must be 12 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Bytes key(c.keySize, 1);
    const Bytes nonce(c.nonceSize, 2);
    expectSentence<CryptoError>(c.sentence, [&] { AesGcm::seal(key, nonce, {}, Bytes(4)); });
    // Twenty bytes are enough for a tag and 4 bytes of ciphertext, so the input's length gives no
    // reason of its own to refuse.
    expectSentence<CryptoError>(c.sentence, [&] { AesGcm::open(key, nonce, {}, Bytes(20)); });
  }
}

}  // namespace
}  // namespace vellacort::crypto

namespace vellacort::crypto {
namespace {

// Sealing and opening leave no copy of the plaintext in the dead frames of
// the thread that did it: a thread's stack outlives the call (and, cached,
// the thread), and the service opens each credential on a thread that goes
// on serving.
TEST(AesGcmTest, NoCopyOfThePlaintextIsLeftOnTheStackOfTheThreadThatSealedOrOpenedIt) {
  const std::vector<std::uint8_t> key(AesGcm::kKeySize, 7);
  const std::vector<std::uint8_t> nonce(AesGcm::kNonceSize, 9);
  const std::vector<std::uint8_t> aad{'a', 'a', 'd'};
  // Short texts and the lengths the bulk routines take, the secret at the
  // start, the middle and the end.
  for (const std::size_t padding : {0u, 40u, 300u, 2000u}) {
    for (const bool atEnd : {false, true}) {
      SCOPED_TRACE(std::to_string(padding) + (atEnd ? " before" : " after"));
      auto canary = makeCanary("\"value\":\"vc-", 48);
      SecureBytes plaintext(padding + canary.value.size());
      std::memset(plaintext.data(), 'x', plaintext.size());
      // With padding 300 the secret starts at offset 300 or at 0, with the 'x' bytes filling the
      // rest. With padding 0 both placements are the same.
      std::memcpy(plaintext.data() + (atEnd ? padding : 0), canary.value.data(), canary.value.size());
      Bytes sealed;
      // Each call gets a thread of its own, joined at once, so its frames are dead by the time
      // memory is scanned.
      std::thread([&] { sealed = AesGcm::seal(key, nonce, aad, plaintext.view()); }).join();
      std::thread([&] {
        SecureBytes opened = AesGcm::open(key, nonce, aad, sealed);
        // Compared to a bool, so a failure does not print the plaintext as comparing the byte
        // vectors would.
        EXPECT_TRUE(constantTimeEqual(plaintext.view(), opened.view()));
      }).join();
      // The test's own live copies must go before the scan, or they would be counted as leaks.
      plaintext.wipe();
      canary.value.wipe();
      EXPECT_EQ(0u, plainCopies(canary.tail(canary.masked.size())));
    }
  }
}

}  // namespace
}  // namespace vellacort::crypto
