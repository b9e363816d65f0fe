#include "crypto/Random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vellacort::crypto {
namespace {

// CountingSource gives 0, 1, 2, ... so what each helper makes of the bytes
// can be checked exactly.
class CountingSource final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) {
      b = next_++;
    }
  }

 private:
  std::uint8_t next_ = 0;
};

TEST(RandomTest, HelpersUseEveryByteTheSourceGives) {
  CountingSource source;
  EXPECT_EQ((Bytes{0, 1, 2}), source.bytes(3));
  SecureBytes secret = source.secureBytes(2);
  EXPECT_EQ((Bytes{3, 4}), Bytes(secret.view().begin(), secret.view().end()));
  EXPECT_EQ("05060708", source.hex(4));
  EXPECT_EQ("", source.hex(0));
  EXPECT_TRUE(source.bytes(0).empty());
}

TEST(RandomTest, SystemSourceGivesFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string hex = Random::hex(16);
    ASSERT_EQ(32u, hex.size());
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789abcdef")) << hex;
    seen.insert(hex);
  }
  // 16 draws of 128 bits never repeat unless the source is broken.
  EXPECT_EQ(16u, seen.size());
  EXPECT_EQ(1000u, Random::bytes(1000).size());
  EXPECT_EQ(64u, Random::secureBytes(64).size());
  EXPECT_NE(Random::bytes(32), Random::bytes(32));
}

}  // namespace
}  // namespace vellacort::crypto
