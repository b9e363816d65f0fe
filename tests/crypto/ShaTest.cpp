/*
 * Checks the hash helpers against published digests and against each other: one-shot against
 * incremental SHA-256, and short against long SHAKE256 output. The incremental tests reuse one
 * hasher across messages, so they depend on finish() returning it to an empty state. Digests are
 * compared as lower-case hex where the expected value is a literal.
 */
#include "crypto/Sha.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::crypto {
namespace {

std::string hexOf(const SecureBytes& bytes) { return toHex(bytes.view()); }

// Known answers from FIPS 180-4's and FIPS 202's published examples.
TEST(ShaTest, KnownDigests) {
  // 1000000 bytes are exactly 15625 blocks of 64, so the SHA-256 padding needs a block of its own.
  // The 56-byte row spills over as well: 56 bytes, one marker byte and an 8-byte length make 65.
  const std::string kMillionA(1000000, 'a');
  const struct {
    const char* why;
    std::string input;
    const char* sha256;
    const char* sha3;
  } kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
      {"a million a", kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sha256, toHex(Sha256::hash(bytesOf(c.input))));
    EXPECT_EQ(c.sha256, Sha256::hex(bytesOf(c.input)));
    EXPECT_EQ(c.sha3, toHex(sha3_256(bytesOf(c.input))));
  }
}

TEST(ShaTest, IncrementalEqualsOneShotAtEverySplit) {
  std::string text;
  // 200 bytes are three full 64-byte blocks and 8 bytes more, so the splits cross block edges at
  // 64, 128 and 192.
  for (int i = 0; i < 200; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  const Digest whole = Sha256::hash(bytesOf(text));
  // One hasher serves all 201 splits. State left over from one round would spoil the digest of the
  // next.
  Sha256 hasher;
  // Splits on and around the 64-byte block edges, and empty updates.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE(split);
    hasher.update(bytesOf(std::string_view(text).substr(0, split)));
    hasher.update({});
    hasher.update(bytesOf(std::string_view(text).substr(split)));
    EXPECT_EQ(whole, hasher.finish());
  }
}

TEST(ShaTest, FinishStartsAFreshMessage) {
  Sha256 hasher;
  hasher.update(bytesOf("first message"));
  // The digest is dropped on purpose; the call is here to end the message. The next finish() must
  // then give the digest of no input at all.
  hasher.finish();
  EXPECT_EQ(Sha256::hash({}), hasher.finish());
  hasher.update(bytesOf("abc"));
  EXPECT_EQ(Sha256::hash(bytesOf("abc")), hasher.finish());
  // The move comes after a finish(), so the new object must start from an empty message too.
  Sha256 moved = std::move(hasher);
  moved.update(bytesOf("abc"));
  EXPECT_EQ(Sha256::hash(bytesOf("abc")), moved.finish());
}

TEST(ShaTest, Shake256KnownAnswersAndLengths) {
  EXPECT_EQ(
      "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
      "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be",
      hexOf(shake256({}, 64)));
  EXPECT_EQ("483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739", hexOf(shake256(bytesOf("abc"), 32)));
  EXPECT_EQ(0u, shake256(bytesOf("abc"), 0).size());
  // A longer output starts with the shorter one: one squeeze, the same
  // stream, whatever the length asked for (X-Wing takes 96 bytes at once).
  SecureBytes longer = shake256(bytesOf("vellacort"), 300);
  SecureBytes shorter = shake256(bytesOf("vellacort"), 96);
  ASSERT_EQ(300u, longer.size());
  EXPECT_EQ(hexOf(shorter), toHex(longer.view().first(96)));
}

TEST(ShaTest, HexIsLowerCaseAndComplete) {
  // 0x00 and 0x01 would expose a dropped leading zero, and the bytes from 0x80 up would expose
  // sign extension.
  const std::uint8_t kBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ("00017f80abff", toHex(kBytes));
  EXPECT_EQ("", toHex({}));
}

}  // namespace
}  // namespace vellacort::crypto
