/*
 * Pins the handling of recovery codes from minting to matching. Minted codes are hashed into
 * entries that pair a salt with a digest, and a typed code is later matched against those entries
 * to find its index. Normalising comes before hashing, so case, dashes and white space in the
 * typed form make no difference. Real minting is checked by shape alone, since exact output needs
 * replayed bytes.
 */
#include "service/road/Recovery.hpp"

#include <gtest/gtest.h>

#include <set>

#include "crypto/Sha.hpp"
#include "support/FakeRandom.hpp"

namespace vellacort::service {
namespace {

TEST(RecoveryTest, MintsTenCodesOfTheAlphabetAroundADash) {
  const auto codes = Recovery::mint();
  ASSERT_EQ(10u, codes.size());
  std::set<std::string> distinct;
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    ASSERT_EQ(11u, code.size());
    EXPECT_EQ('-', code[5]);
    for (std::size_t i = 0; i < code.size(); ++i) {
      // Position 5 holds the dash checked above, so the alphabet rule covers the other ten
      // characters.
      if (i != 5) {
        EXPECT_NE(std::string_view::npos, Recovery::alphabet.find(code[i]));
      }
    }
    distinct.insert(code);
  }
  EXPECT_EQ(10u, distinct.size());
}

TEST(RecoveryTest, MintTakesEachCharacterFromOneByteModulo31) {
  // 0 and 31 both give "2", 30 and 255 (255 = 8 * 31 + 7) give "z" and "9".
  FakeRandom random;
  // The last six bytes, 1 to 6, pick "3" to "8". The ten bytes spell 22z93 and 45678, and the dash
  // uses up no byte.
  random.replay({0, 31, 30, 255, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ("22z93-45678", Recovery::mint(random).front());
}

TEST(RecoveryTest, NormalisesCaseDashesAndWhiteSpace) {
  const struct {
    const char* typed;
    const char* normal;
  } kCases[] = {
      {"abcde-fghjk", "abcdefghjk"},      {"ABCDE  FGHJK", "abcdefghjk"}, {" abc\tde-\nfg-hjk ", "abcdefghjk"},
      {"abcde\u3000fghjk", "abcdefghjk"},  // an ideographic space is white space too
      {"abcde\u00a0fghjk", "abcdefghjk"},  // and a no-break space
      {"ABC\u0130!", "abci\u0307!"},       // other characters stay, lower-cased
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(c.normal, Recovery::normalise(c.typed));
  }
}

TEST(RecoveryTest, HashIsTheSaltAndTheDigestOfTheSaltedNormalisedCode) {
  const std::string salt = "0011223344556677";
  const std::string entry = Recovery::hash("ABCDE-FGHJK", salt);
  // The digest covers the salt as hex text, not as decoded bytes, then a bar and the normalised
  // code.
  EXPECT_EQ(salt + ":" + crypto::Sha256::hex(crypto::bytesOf("0011223344556677|abcdefghjk")), entry);
  // 16 salt characters, a colon and 64 hex digits of SHA-256 make 81.
  EXPECT_EQ(81u, entry.size());
}

TEST(RecoveryTest, EachCodeGetsItsOwnSaltAndMatchesInAnyForm) {
  const auto entries = Recovery::hashes({"abcde-fghjk", "abcde-fghjk", "mnpqr-stuvw"});
  ASSERT_EQ(3u, entries.size());
  EXPECT_NE(entries[0], entries[1]);
  EXPECT_EQ(81u, entries[0].size());
  // Entries 0 and 1 both hold this code under different salts; the lower index is returned.
  EXPECT_EQ(std::optional<std::size_t>(0), Recovery::match("abcde-fghjk", entries));
  EXPECT_EQ(std::optional<std::size_t>(0), Recovery::match("ABCDE FGHJK", entries));
  EXPECT_EQ(std::optional<std::size_t>(2), Recovery::match("mnpqrstuvw", entries));
  EXPECT_EQ(std::nullopt, Recovery::match("mnpqr-stuvx", entries));
}

TEST(RecoveryTest, MatchSkipsEntriesWithoutASaltAndADigest) {
  const std::string good = Recovery::hash("abcde-fghjk", "0011223344556677");
  // good.substr(17) drops the 16 salt characters and the colon, which leaves the bare digest. In
  // the last row the result is 2, so skipped entries still count towards the index.
  const struct {
    const char* why;
    std::vector<std::string> entries;
    std::optional<std::size_t> index;
  } kCases[] = {
      {"no entries", {}, std::nullopt},
      {"no colon", {"0011223344556677"}, std::nullopt},
      {"nothing before the colon", {":" + good.substr(17)}, std::nullopt},
      {"nothing after the colon", {"0011223344556677:"}, std::nullopt},
      {"broken entries are passed over", {"nonsense", ":", good}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.index, Recovery::match("abcde-fghjk", c.entries));
  }
}

}  // namespace
}  // namespace vellacort::service
