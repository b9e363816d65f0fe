/*
 * Checks both halves of PKCE: a known verifier must hash to its known challenge, and new verifiers
 * must differ and hold only URL-safe characters.
 */
#include "phone/PKCE.hpp"

#include <gtest/gtest.h>

#include "support/FakeRandom.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;

TEST(PKCETest, MatchesTheExampleOfItsStandard) {
  EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
            PKCE::challenge(crypto::bytesOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")));
  // SHA-256 gives 32 bytes even for empty input, and 256 bits at 6 per character need 43
  // characters without padding.
  EXPECT_EQ(43U, PKCE::challenge(crypto::bytesOf("")).size());
}

TEST(PKCETest, MakesFreshUrlSafeVerifiers) {
  const std::string first = textOf(PKCE::verifier());
  const std::string second = textOf(PKCE::verifier());
  EXPECT_NE(first, second);
  for (const std::string& verifier : {first, second}) {
    EXPECT_EQ(64U, verifier.size());
    EXPECT_EQ(std::string::npos,
              verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
  }
  // Bytes that encode to "+" and "/" come out as "-" and "_".
  service::FakeRandom random;
  // FB EF BE is four times the 6-bit value 62 and FF FF FF four times 63, hence the eight
  // characters compared.
  random.replay({0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ("----____", textOf(PKCE::verifier(random)).substr(0, 8));
}

}  // namespace
}  // namespace vellacort::phone
