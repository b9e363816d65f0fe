/*
 * Checks Ed25519::verify against signatures from RFC 8032, against altered copies of one of them,
 * and against a signature made by OpenSSL with a fresh key. Keys are 32 raw bytes and signatures
 * 64. A wrong length is answered with false, like a signature that does not match.
 */
#include "crypto/Ed25519.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::fromHex;

// RFC 8032, section 7.1, TEST 1 (the empty message) and TEST 2 (one byte).
const struct {
  // Key, message and signature are hex text, decoded by fromHex in each test.
  const char* name;
  const char* publicKey;
  const char* message;
  const char* signature;
} kRfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
};

TEST(Ed25519Test, AcceptsThePublishedSignatures) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Ed25519::verify(fromHex(c.publicKey), fromHex(c.message), fromHex(c.signature)));
  }
}

TEST(Ed25519Test, RefusesEveryChangedPart) {
  // TEST 2 is the base because its message has a byte to flip; TEST 1's is empty.
  const auto key = fromHex(kRfc8032[1].publicKey);
  const auto message = fromHex(kRfc8032[1].message);
  const auto signature = fromHex(kRfc8032[1].signature);
  const auto flipped = [](std::vector<std::uint8_t> bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  const auto cut = [](std::vector<std::uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
  };
  // A signature is R in bytes 0 to 31, then S in bytes 32 to 63, so flipping bytes 0 and 63
  // reaches both halves. S is little-endian and ends in 0x00 here; the flip makes that 0x01, which
  // still leaves S below the group order, so a range check on S alone would not refuse it.
  const struct {
    const char* why;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> signature;
  } kCases[] = {
      {"another message", key, flipped(message, 0), signature},
      {"a longer message", key, std::vector<std::uint8_t>{0x72, 0x00}, signature},
      {"a changed R", key, message, flipped(signature, 0)},
      {"a changed S", key, message, flipped(signature, 63)},
      {"another key", fromHex(kRfc8032[0].publicKey), message, signature},
      {"a short signature", key, message, cut(signature)},
      {"a short key", cut(key), message, signature},
      {"no signature", key, message, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(Ed25519::verify(c.key, c.message, c.signature));
  }
}

TEST(Ed25519Test, AcceptsWhatOpenSslSigns) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                                EVP_PKEY_free);
  ASSERT_NE(nullptr, key);
  std::vector<std::uint8_t> publicKey(32);
  // In and out: OpenSSL reads the buffer's capacity from it and writes back the number of bytes
  // stored.
  std::size_t length = publicKey.size();
  ASSERT_EQ(1, EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length));
  const std::vector<std::uint8_t> message(100000, 0x5a);
  std::vector<std::uint8_t> signature(64);
  length = signature.size();
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest stays null because Ed25519 does its own hashing; OpenSSL refuses a digest named
  // here.
  ASSERT_EQ(1, EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()));
  // Plain Ed25519 signs in one call, with no update steps, because it goes over the whole message
  // twice.
  ASSERT_EQ(1, EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()));
  EXPECT_TRUE(Ed25519::verify(publicKey, message, signature));
}

}  // namespace
}  // namespace vellacort::crypto
