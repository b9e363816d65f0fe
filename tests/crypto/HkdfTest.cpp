#include "crypto/Hkdf.hpp"

#include <gtest/gtest.h>

#include "crypto/CryptoError.hpp"
#include "support/SentenceOf.hpp"
#include "support/Vectors.hpp"

namespace vellacort::crypto {
namespace {

using testing::bytesOfView;
using testing::expectSentence;
using testing::Fields;

TEST(HkdfTest, WycheproofSha256) {
  const auto file = testing::loadVectors("hkdf-aes/wycheproof_hkdf_sha256_test.trimmed.json");
  ASSERT_EQ("HKDF-SHA-256", file.at("algorithm"));
  int cases = 0;
  testing::forEachWycheproofCase(file, [&](const nlohmann::json&, const nlohmann::json& test) {
    Fields f(test);
    SCOPED_TRACE(f.trace());
    ++cases;
    const Bytes ikm = f.bytes("ikm");
    const Bytes salt = f.bytes("salt");
    const Bytes info = f.bytes("info");
    const auto size = static_cast<std::size_t>(f.number("size"));
    const Bytes okm = f.bytes("okm");
    const std::string result = f.text("result");
    // Flags only say why a case is there; each result here is "valid" or
    // "invalid", with nothing "acceptable" to decide.
    f.flags();
    if (result == "valid") {
      EXPECT_EQ(okm, bytesOfView(Hkdf::derive(ikm, salt, info, size).view()));
    } else {
      ASSERT_EQ("invalid", result);
      expectSentence<CryptoError>("an HKDF-SHA256 output cannot be longer than 8160 bytes",
                                  [&] { Hkdf::derive(ikm, salt, info, size); });
    }
    EXPECT_EQ(testing::noFields(), f.unread());
  });
  EXPECT_EQ(file.at("numberOfTests").get<int>(), cases);
}

TEST(HkdfTest, ExtractThenExpandIsDerive) {
  // RFC 5869 A.1: the pseudo-random key is shown there, so the two halves
  // are checked apart as well as together.
  const Bytes ikm(22, 0x0b);
  const Bytes salt = testing::fromHex("000102030405060708090a0b0c");
  const Bytes info = testing::fromHex("f0f1f2f3f4f5f6f7f8f9");
  const SecureBytes prk = Hkdf::extract(salt, ikm);
  EXPECT_EQ(testing::fromHex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"),
            bytesOfView(prk.view()));
  EXPECT_EQ(testing::fromHex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"),
            bytesOfView(Hkdf::expand(prk.view(), info, 42).view()));
}

TEST(HkdfTest, EmptySaltIsZeroSaltAndEmptyIkmIsTaken) {
  // HPKE extracts with an empty salt and, for the pre-shared key of base
  // mode, an empty input; both must behave as RFC 5869 says.
  const Bytes ikm = {1, 2, 3};
  EXPECT_EQ(bytesOfView(Hkdf::extract(Bytes(32, 0), ikm).view()), bytesOfView(Hkdf::extract({}, ikm).view()));
  EXPECT_EQ(32u, Hkdf::extract(Bytes{9}, {}).size());
  EXPECT_EQ(0u, Hkdf::expand(Bytes(32, 1), {}, 0).size());
}

TEST(HkdfTest, RefusesWithTheSentenceShown) {
  const Bytes prk(32, 7);
  const struct {
    const char* why;
    std::size_t prkSize;
    std::size_t length;
    const char* sentence;
  } kCases[] = {
      {"one byte past 255 blocks", 32, Hkdf::kMaxOutput + 1, "an HKDF-SHA256 output cannot be longer than 8160 bytes"},
      {"a pseudo-random key shorter than the hash", 31, 32,
       "an HKDF-SHA256 pseudo-random key must be at least 32 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    expectSentence<CryptoError>(c.sentence, [&] { Hkdf::expand(Bytes(c.prkSize, 7), {}, c.length); });
  }
  EXPECT_EQ(Hkdf::kMaxOutput, Hkdf::expand(prk, {}, Hkdf::kMaxOutput).size());
}

}  // namespace
}  // namespace vellacort::crypto
