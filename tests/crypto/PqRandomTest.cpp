#include "crypto/PqRandom.hpp"

#include <gtest/gtest.h>

#include "crypto/SecureBytes.hpp"

// PQClean's entropy hook, as the crypto layer defines it.
extern "C" int PQCLEAN_randombytes(std::uint8_t* output, std::size_t n);

namespace vellacort::crypto {
namespace {

Bytes draw(std::size_t n) {
  Bytes out(n);
  EXPECT_EQ(0, PQCLEAN_randombytes(out.data(), out.size()));
  return out;
}

TEST(PqRandomTest, ScopeServesItsBytesInOrderThenTheSystemSourceAgain) {
  const Bytes kGiven = {1, 2, 3, 4, 5, 6};
  {
    DeterministicScope scope(kGiven);
    EXPECT_EQ((Bytes{1, 2}), draw(2));
    EXPECT_EQ((Bytes{3, 4, 5, 6}), draw(4));
    EXPECT_EQ(Bytes{}, draw(0));
  }
  // Outside the scope: 32 fresh bytes, different each time.
  EXPECT_NE(draw(32), draw(32));
}

TEST(PqRandomTest, InnerScopeGivesWayToTheOuterOneItInterrupted) {
  const Bytes kOuter = {10, 11, 12, 13};
  const Bytes kInner = {20, 21};
  DeterministicScope outer(kOuter);
  EXPECT_EQ((Bytes{10}), draw(1));
  {
    DeterministicScope inner(kInner);
    EXPECT_EQ((Bytes{20, 21}), draw(2));
  }
  EXPECT_EQ((Bytes{11, 12, 13}), draw(3));
}

TEST(PqRandomTest, AskingPastTheEndOfTheScopeAborts) {
  // A short seed would silently make a different key; stopping is the
  // only safe answer the hook can give.
  const Bytes kGiven = {1, 2, 3};
  EXPECT_DEATH(
      {
        DeterministicScope scope(kGiven);
        draw(4);
      },
      "");
}

}  // namespace
}  // namespace vellacort::crypto
