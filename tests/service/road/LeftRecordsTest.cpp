/*
 * Pins down the records left in the cloud for phones: a plain card, and notices or nudges sealed
 * once per phone. Test devices come from one helper with or without a cloud key. Sealing takes
 * JSON fields, a kind, an id, a pair and a list of phones, and yields records whose body is an
 * envelope. A second helper opens that envelope with a private key so the fields can be compared
 * with what went in. An absent result means failure, while an empty list means there was nobody to
 * seal for.
 */
#include "service/road/LeftRecords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "crypto/XWing.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

Device phone(const std::string& id, std::uint8_t keyByte, const crypto::XWingPrivateKey* cloud) {
  Device device;
  device.deviceID = id;
  // Only the last byte differs between phones, so tests that use several phones give each its own
  // keyByte.
  device.spki = {0x30, keyByte};
  if (cloud != nullptr) {
    device.cloudKey = cloud->publicKey().raw();
  }
  return device;
}

// Undoes the sealing: body to envelope, envelope to bytes, bytes to JSON. It catches nothing, so a
// wrong key surfaces as an exception, which the per-phone test relies on.
json openedWith(const kit::CloudRecord& record, const crypto::XWingPrivateKey& key) {
  const auto envelope = kit::CloudEnvelope::fromJson(record.body);
  const auto opened = kit::CloudSeal::open(envelope, key);
  return json::parse(std::string(reinterpret_cast<const char*>(opened.data()), opened.size()));
}

TEST(LeftRecordsTest, TheCardIsLeftUnsealedUnderThePairAndLivesThirtyDays) {
  const kit::CloudRecord card = LeftRecords::card("ab12-cd34-ef56-7890", "{\"card\":1}", 1000.0);
  // The lifetime is in milliseconds: 30 days x 86,400,000 = 2,592,000,000, added to the start time
  // of 1000.
  const kit::CloudRecord expected("card-ab12-cd34-ef56-7890", "ab12-cd34-ef56-7890", "phone", "card", "{\"card\":1}",
                                  1000.0, 1000.0 + 2592000000.0);
  EXPECT_EQ(expected, card);
}

TEST(LeftRecordsTest, APhonesRecordIdEndsInTheFirstNineCharactersOfItsFingerprint) {
  const Device device = phone("p1", 1, nullptr);
  const std::string id = LeftRecords::recordID("r1", device);
  EXPECT_EQ("r1-" + device.fingerprint().substr(0, 9), id);
  // Reading the id back from a record name drops the fingerprint suffix as well as the kind
  // prefix, so copies for different phones lead back to the same "r1".
  EXPECT_EQ("r1", kit::Cloud::id(kit::Cloud::name(kit::Cloud::Kind::notify, id), kit::Cloud::Kind::notify));
}

TEST(LeftRecordsTest, EachPhoneWithACloudKeyGetsItsOwnSealedCopyAndOthersNone) {
  const auto first = crypto::XWingPrivateKey::generate();
  const auto second = crypto::XWingPrivateKey::generate();
  const std::vector<Device> phones = {phone("p1", 1, &first), phone("p2", 2, nullptr), phone("p3", 3, &second)};
  const json fields = LeftRecords::notice("r1", {{"id", "r1"}, {"op", "x"}});

  const auto records =
      LeftRecords::sealed(fields, kit::Cloud::Kind::notify, "r1", "pair-1", phones, 5000.0, 1700000000000.0);
  ASSERT_TRUE(records);
  ASSERT_EQ(2u, records->size());
  const std::vector<const crypto::XWingPrivateKey*> keys = {&first, &second};
  // The middle phone has no cloud key, so records 0 and 1 belong to phones 0 and 2; the copies
  // keep the order of the list.
  const std::vector<const Device*> owners = {&phones[0], &phones[2]};
  for (std::size_t i = 0; i < 2; ++i) {
    const kit::CloudRecord& record = (*records)[i];
    const std::string copyID = LeftRecords::recordID("r1", *owners[i]);
    EXPECT_EQ("notify-" + copyID, record.name);
    EXPECT_EQ("pair-1", record.pair);
    EXPECT_EQ("phone", record.to);
    EXPECT_EQ("notify", record.kind);
    EXPECT_EQ(5000.0, record.at);
    EXPECT_EQ(1700000000000.0, record.expires);
    const auto envelope = kit::CloudEnvelope::fromJson(record.body);
    EXPECT_EQ("notify", envelope.kind);
    EXPECT_EQ(copyID, envelope.id);
    EXPECT_EQ(fields, openedWith(record, *keys[i]));
    EXPECT_THROW(openedWith(record, *keys[1 - i]), std::exception);  // each copy opens for its own phone only
  }
  EXPECT_NE((*records)[0].name, (*records)[1].name);
}

TEST(LeftRecordsTest, ANudgeIsSealedAsItsOwnKind) {
  const auto key = crypto::XWingPrivateKey::generate();
  // The "kind" inside the nudge is payload; the envelope's kind must still be "nudge".
  const json nudge = {{"id", "n1"}, {"kind", "announce"}, {"expires_at", 1700000000}};
  const auto records = LeftRecords::sealed(LeftRecords::nudge(nudge), kit::Cloud::Kind::nudge, "n1", "pair-1",
                                           {phone("p1", 1, &key)}, 1.0, 1700000000000.0);
  ASSERT_TRUE(records);
  ASSERT_EQ(1u, records->size());
  EXPECT_TRUE((*records)[0].name.starts_with("nudge-n1-"));
  EXPECT_EQ("nudge", kit::CloudEnvelope::fromJson((*records)[0].body).kind);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((json{{"nudge", nudge}}), openedWith((*records)[0], key));
}

TEST(LeftRecordsTest, NoPhoneToSealForGivesNoRecordsAndFieldsThatCannotBeWrittenGiveNothing) {
  const auto key = crypto::XWingPrivateKey::generate();
  Device broken = phone("p9", 9, nullptr);
  broken.cloudKey = crypto::Bytes{1, 2, 3};  // a key no seal takes
  for (const auto& phones :
       {std::vector<Device>{}, std::vector<Device>{phone("p1", 1, nullptr)}, std::vector<Device>{broken}}) {
    const auto records = LeftRecords::sealed({{"a", 1}}, kit::Cloud::Kind::notify, "r1", "pair", phones, 1.0, 2.0);
    // Checks that a result is present, not that it has entries; the next line checks that it is
    // empty.
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
  }
  // An unusable key costs only its own phone a copy: two phones go in, one record comes out.
  const auto mixed =
      LeftRecords::sealed({{"a", 1}}, kit::Cloud::Kind::notify, "r1", "pair", {broken, phone("p1", 1, &key)}, 1.0, 2.0);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(1u, mixed->size());
  // JSON has no NaN, and nlohmann's dump would write null in its place without an error. The phone
  // has a good key here, so the missing result is down to the fields.
  const json unwritable = {{"a", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_FALSE(
      LeftRecords::sealed(unwritable, kit::Cloud::Kind::notify, "r1", "pair", {phone("p1", 1, &key)}, 1.0, 2.0));
}

}  // namespace
}  // namespace vellacort::service
