/*
 * Checks the printed form of a fingerprint against known SHA-256 digests, and the fixed version
 * string of a binding.
 */
#include <gtest/gtest.h>

#include "crypto/SecureBytes.hpp"
#include "kit/Binding.hpp"
#include "kit/Fingerprint.hpp"

namespace vellacort::kit {
namespace {

TEST(FingerprintTest, IsTheFirstSixteenHexDigitsOfTheSha256InFourGroups) {
  const struct {
    const char* why;
    std::string in;
    const char* out;
  } kCases[] = {
      {"zero bytes", "", "e3b0-c442-98fc-1c14"},
      {"abc, the FIPS 180-2 example", "abc", "ba78-16bf-8f01-cfea"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const std::string out = Fingerprint::of(crypto::bytesOf(c.in));
    // Sixteen digits and three hyphens make 19.
    ASSERT_EQ(19u, out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Groups of four digits and a hyphen repeat every five places, so the hyphens fall at 4, 9
      // and 14. Upper-case digits fail.
      if (i % 5 == 4) {
        EXPECT_EQ('-', out[i]);
      } else {
        EXPECT_TRUE((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'a' && out[i] <= 'f')) << out;
      }
    }
    EXPECT_EQ(c.out, out);
  }
}

TEST(FingerprintTest, BindingVersionIsTheFirstLineBothSidesSign) { EXPECT_EQ("vellacort-v1", Binding::version); }

}  // namespace
}  // namespace vellacort::kit
