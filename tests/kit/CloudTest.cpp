/*
 * Checks the values that the cloud stores exchange: record names, the words for kinds and sides,
 * records, subscriptions and errors. No store is opened, so each test builds a value and compares
 * it directly. Names are built from a kind and an id, and for names that end in a phone's suffix
 * the id is taken out again. The words and ids are compared as literal text, so a renamed constant
 * fails here even where the code still agrees with itself.
 */
#include "kit/Cloud.hpp"

#include <gtest/gtest.h>

#include "kit/CloudError.hpp"
#include "kit/CloudRecord.hpp"
#include "kit/CloudSubscription.hpp"

namespace vellacort::kit {
namespace {

// The name is the kind's word, a hyphen and the id as given. An empty id is not refused and leaves
// the bare prefix.
TEST(CloudTest, NamesRecordsByKindAndId) {
  EXPECT_EQ("notify-r0123456789abcdef", Cloud::name(Cloud::Kind::notify, "r0123456789abcdef"));
  EXPECT_EQ("card-1a2b-3c4d-5e6f-7a8b", Cloud::name(Cloud::Kind::card, "1a2b-3c4d-5e6f-7a8b"));
  EXPECT_EQ("reply-", Cloud::name(Cloud::Kind::reply, ""));
}

// id() takes off the kind's prefix and the last ten characters, and gives what remains if that is
// at least one character. From "notify-r1-abcd-ef01" the prefix leaves "r1-abcd-ef01", and
// dropping "-abcd-ef01" leaves "r1". The shape of the ten is not checked, as "x0123456789" giving
// "x" shows. They are characters, not bytes: the suffix with four accented letters is 14 bytes
// long, and cutting ten bytes would leave part of it on the id.
TEST(CloudTest, TakesThePhoneSuffixOffPerPhoneNames) {
  const struct {
    const char* why;
    const char* name;
    Cloud::Kind kind;
    std::optional<std::string> id;
  } kCases[] = {
      {"a notice for request r1", "notify-r1-abcd-ef01", Cloud::Kind::notify, "r1"},
      {"another kind's prefix", "reply-r1-abcd-ef01", Cloud::Kind::notify, std::nullopt},
      {"prefix and exactly ten more", "notify-0123456789", Cloud::Kind::notify, std::nullopt},
      {"prefix and eleven more", "notify-x0123456789", Cloud::Kind::notify, "x"},
      {"the prefix alone", "notify-", Cloud::Kind::notify, std::nullopt},
      {"no hyphen after the kind", "notifyr1-abcd-ef01", Cloud::Kind::notify, std::nullopt},
      {"the prefix differs in case", "Notify-r1-abcd-ef01", Cloud::Kind::notify, std::nullopt},
      {"a nudge id with hyphens", "nudge-n-1-2-abcd-ef01", Cloud::Kind::nudge, "n-1-2"},
      {"a suffix of two-byte letters is ten characters", "notify-r1-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-ef01",
       Cloud::Kind::notify, "r1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.id, Cloud::id(c.name, c.kind));
    // requestID() must match id() with the kind set to notify, including where there is no id to
    // give.
    if (c.kind == Cloud::Kind::notify) {
      EXPECT_EQ(Cloud::id(c.name, Cloud::Kind::notify), Cloud::requestID(c.name));
    }
  }
}

TEST(CloudTest, ReadsOnlyTheExactWords) {
  EXPECT_EQ(Cloud::Kind::nudge, Cloud::parseKind("nudge"));
  EXPECT_EQ(Cloud::Kind::card, Cloud::parseKind("card"));
  EXPECT_EQ(std::nullopt, Cloud::parseKind("Call"));
  EXPECT_EQ(std::nullopt, Cloud::parseKind(""));
  EXPECT_EQ(std::nullopt, Cloud::parseKind("seed"));
  EXPECT_EQ(Cloud::Side::mac, Cloud::parseSide("mac"));
  EXPECT_EQ(Cloud::Side::phone, Cloud::parseSide("phone"));
  EXPECT_EQ(std::nullopt, Cloud::parseSide("Mac"));
  // The list of kinds is written by hand, so a new kind is covered only once it is added here.
  for (const auto kind : {Cloud::Kind::card, Cloud::Kind::call, Cloud::Kind::reply, Cloud::Kind::notify,
                          Cloud::Kind::nudge, Cloud::Kind::claim}) {
    EXPECT_EQ(kind, Cloud::parseKind(Cloud::toString(kind)));
  }
}

TEST(CloudTest, TheSharedConstants) {
  EXPECT_EQ("vellacort", Cloud::zone);
  EXPECT_EQ("Envelope", Cloud::recordType);
  // Six hours in milliseconds: 6 * 60 * 60 * 1000.
  EXPECT_EQ(21600000.0, Cloud::retentionMs);
}

TEST(CloudRecordTest, TypedRecordsStoreWordsAndDefaultTheirExpiry) {
  const CloudRecord lasting("notify-r1", "pair", Cloud::Side::phone, Cloud::Kind::notify, "{}", 1000.0);
  EXPECT_EQ("phone", lasting.to);
  EXPECT_EQ("notify", lasting.kind);
  // No expiry was given, so it is the record's time plus the retention: 1000 + 21600000.
  EXPECT_EQ(21601000.0, lasting.expires);

  const CloudRecord early("call-1", "pair", Cloud::Side::mac, Cloud::Kind::call, "{}", 5000.0, 10.0);
  EXPECT_EQ("mac", early.to);
  EXPECT_EQ(10.0, early.expires);  // kept as given, though before `at`

  // The constructor that takes plain strings keeps words that parseSide() and parseKind() would
  // not accept, so a record can carry them unchanged.
  const CloudRecord plain("x", "p", "Mac", "weird", "b", 1.0, 2.0);
  EXPECT_EQ("Mac", plain.to);
  EXPECT_EQ("weird", plain.kind);
  EXPECT_EQ(2.0, plain.expires);
}

// Each unequal record differs from base in exactly one field, so a field left out of the
// comparison fails on its own line. A new field needs a line here too.
TEST(CloudRecordTest, EqualOverEveryField) {
  const CloudRecord base("n", "p", "mac", "call", "b", 1.0, 2.0);
  EXPECT_EQ(base, CloudRecord("n", "p", "mac", "call", "b", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("m", "p", "mac", "call", "b", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("n", "q", "mac", "call", "b", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("n", "p", "phone", "call", "b", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("n", "p", "mac", "reply", "b", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("n", "p", "mac", "call", "c", 1.0, 2.0));
  EXPECT_NE(base, CloudRecord("n", "p", "mac", "call", "b", 1.5, 2.0));
  EXPECT_NE(base, CloudRecord("n", "p", "mac", "call", "b", 1.0, 2.5));
}

// The ids matter beyond this test: by the store contract, ready() keeps a registered subscription
// of the same id while its alert matches. New kinds under an old id would therefore not reach a
// cloud that already has it.
TEST(CloudSubscriptionTest, TheTwoFixedSets) {
  const auto& mac = CloudSubscription::mac();
  ASSERT_EQ(1u, mac.size());
  EXPECT_EQ((CloudSubscription{"vellacort-mac-call", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt}), mac[0]);

  const auto& phone = CloudSubscription::phone();
  ASSERT_EQ(3u, phone.size());
  EXPECT_EQ((CloudSubscription{"vellacort-phone-request", Cloud::Side::phone, {Cloud::Kind::notify}, std::nullopt}),
            phone[0]);
  EXPECT_EQ((CloudSubscription{"vellacort-phone-nudge", Cloud::Side::phone, {Cloud::Kind::nudge}, std::nullopt}),
            phone[1]);
  EXPECT_EQ((CloudSubscription{"vellacort-phone-reply", Cloud::Side::phone, {Cloud::Kind::reply}, std::nullopt}),
            phone[2]);
  // Compares addresses, not contents: each call must return the same object, so references to it
  // stay good.
  EXPECT_EQ(&mac, &CloudSubscription::mac());  // built once
}

// Equality has to see both a missing alert and a change in the category alone.
TEST(CloudSubscriptionTest, TheAlertTakesPartInEquality) {
  const CloudSubscription silent{"s", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt};
  CloudSubscription loud = silent;
  loud.alert = CloudSubscription::Alert{"A call", "call"};
  CloudSubscription otherCategory = loud;
  otherCategory.alert->category = "other";
  EXPECT_NE(silent, loud);
  EXPECT_NE(loud, otherCategory);
  EXPECT_EQ(loud, CloudSubscription(loud));
}

// unavailable and unmade share the opening words and both count as unavailable, so only which()
// tells them apart. A refusal is shown as its bare sentence. reason() gives the text without the
// opening words.
TEST(CloudErrorTest, DescribesItselfWithTheSentenceShown) {
  const auto unavailable = CloudError::unavailable("no cloud folder on this device");
  EXPECT_STREQ("the cloud folder is unavailable: no cloud folder on this device", unavailable.what());
  EXPECT_EQ("no cloud folder on this device", unavailable.reason());
  EXPECT_TRUE(unavailable.isUnavailable());

  const auto unmade = CloudError::unmade("the record zone z has not been made");
  EXPECT_STREQ("the cloud folder is unavailable: the record zone z has not been made", unmade.what());
  EXPECT_EQ(CloudError::Case::unmade, unmade.which());
  EXPECT_TRUE(unmade.isUnavailable());

  const auto refused = CloudError::refused("that record is not yours");
  EXPECT_STREQ("that record is not yours", refused.what());
  EXPECT_EQ(CloudError::Case::refused, refused.which());
  EXPECT_FALSE(refused.isUnavailable());
}

}  // namespace
}  // namespace vellacort::kit
