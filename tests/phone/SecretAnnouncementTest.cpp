/*
 * Checks the two forms of a secret announcement: the JSON sent to the computer and the digest over
 * a whole list. Two constants supply the cases, one with hosts and rules and the other with the
 * optional members, and the expected digests are built from hand-written text.
 */
#include "phone/SecretAnnouncement.hpp"

#include <gtest/gtest.h>

#include "kit/Fingerprint.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone {
namespace {

const SecretAnnouncement kGithub{
    "github",           "bearer",
    {"api.github.com"}, {kit::AccessRule{{"api.github.com"}, {"GET", "POST"}, {"/repos", "/user"}}},
    std::nullopt,       std::nullopt,
    std::nullopt};
const SecretAnnouncement kSite{"shop", "cookie", {}, {}, 1700, 1800, "Agent/1"};

// Empty rules and unset optional members are left out, but hosts is written even when empty, as an
// empty array.
TEST(SecretAnnouncementTest, WritesOptionalMembersOnlyWhenSet) {
  EXPECT_EQ(
      (nlohmann::json{
          {"name", "github"},
          {"kind", "bearer"},
          {"hosts", {"api.github.com"}},
          {"rules", {{{"hosts", {"api.github.com"}}, {"methods", {"GET", "POST"}}, {"paths", {"/repos", "/user"}}}}}}),
      kGithub.asDictionary());
  EXPECT_EQ((nlohmann::json{{"name", "shop"},
                            {"kind", "cookie"},
                            {"hosts", nlohmann::json::array()},
                            {"signed_in_at", 1700},
                            {"expires_by", 1800},
                            {"user_agent", "Agent/1"}}),
            kSite.asDictionary());
}

// Fields are joined by 0x1f and announcements by 0x1e, after sorting, so list order does not
// matter. Empty hosts and rules keep their separators, while the optional values are added only
// when set, each marked by a letter: s1700, e1800, uAgent/1.
TEST(SecretAnnouncementTest, DigestsTheSortedLines) {
  // The literals are split after \x1f because a hex escape takes in all hex digits that follow;
  // "\x1fbearer" would swallow the b, e and a.
  const std::string github =
      "github\x1f"
      "bearer\x1f"
      "api.github.com\x1f"
      "api.github.com|GET,POST|/repos,/user";
  const std::string site =
      "shop\x1f"
      "cookie\x1f\x1f\x1fs1700\x1f"
      "e1800\x1fuAgent/1";
  EXPECT_EQ(kit::Fingerprint::of(test::bytes(github + "\x1e" + site)), SecretAnnouncement::digest({kSite, kGithub}));
  EXPECT_EQ(SecretAnnouncement::digest({kGithub, kSite}), SecretAnnouncement::digest({kSite, kGithub}));
  EXPECT_EQ(kit::Fingerprint::of({}), SecretAnnouncement::digest({}));

  const SecretAnnouncement signedOnly{"a", "cookie", {"h"}, {}, 5, std::nullopt, std::nullopt};
  EXPECT_EQ(kit::Fingerprint::of(test::bytes("a\x1f"
                                             "cookie\x1fh\x1f\x1fs5")),
            SecretAnnouncement::digest({signedOnly}));
}

TEST(SecretAnnouncementTest, SortsLinesByTheirComposedForm) {
  // "e" with a combining acute composes to U+00E9, which sorts after "f";
  // by raw bytes the decomposed form would sort before it.
  const SecretAnnouncement decomposed{"e\u0301", "bearer", {}, {}, std::nullopt, std::nullopt, std::nullopt};
  const SecretAnnouncement plain{"f", "bearer", {}, {}, std::nullopt, std::nullopt, std::nullopt};
  // Composition decides the order only. The digested bytes keep the name as it was given, still
  // decomposed.
  const std::string expected =
      "f\x1f"
      "bearer\x1f\x1f\x1e"
      "e\u0301\x1f"
      "bearer\x1f\x1f";
  EXPECT_EQ(kit::Fingerprint::of(test::bytes(expected)), SecretAnnouncement::digest({decomposed, plain}));
}

}  // namespace
}  // namespace vellacort::phone
