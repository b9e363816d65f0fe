#include "phone/CredentialOffer.hpp"
#include "support/FixedClock.hpp"

#include <gtest/gtest.h>

#include "kit/JsonReader.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone {
namespace {

class CredentialOfferTest : public ::testing::Test {
 protected:
  VellacortRequest request() const {
    return VellacortRequest::fromDaemon(mac_.request("req-1", {{"credential", "github"}}), mac_.spki(), mac_.pq());
  }
  static nlohmann::json read(const CredentialOffer& offer) {
    return kit::JsonReader::read(test::textOf(offer.asJSON()));
  }
  test::MacStandIn mac_;
};

TEST_F(CredentialOfferTest, WritesTheOfferItsRoadSeals) {
  // The clock's 1000.9 plus 60 is written as 1060, with the fraction dropped. The quote, backslash
  // and newline in the value must be escaped, or the text would not parse back to the same value.
  const CredentialOffer offer = CredentialOffer::forRequest(
      request(), "github", "bearer", crypto::SecureBytes::fromText("tok\"en\\\n1"), 60, 600, FixedClock(1000.9));
  EXPECT_EQ((nlohmann::json{{"request_id", "req-1"},
                            {"name", "github"},
                            {"kind", "bearer"},
                            {"value", "tok\"en\\\n1"},
                            {"expires_at", 1060},
                            {"hold_seconds", 600}}),
            read(offer));
  EXPECT_STREQ("credential", CredentialOffer::field);
  EXPECT_EQ(60, CredentialOffer::defaultLifetime);
}

TEST_F(CredentialOfferTest, WritesAHoldOnlyFromOneSecond) {
  const struct {
    std::optional<std::int64_t> hold;
    bool written;
  } kCases[] = {{std::nullopt, false}, {0, false}, {-5, false}, {1, true}};
  for (const auto& c : kCases) {
    // -999 only labels the case without a hold; no case uses it as a real value.
    SCOPED_TRACE(c.hold.value_or(-999));
    const CredentialOffer offer{"req-1", "n", "api_key", crypto::SecureBytes::fromText("v"), 5, c.hold};
    const nlohmann::json written = read(offer);
    EXPECT_EQ(c.written, written.contains("hold_seconds"));
    if (c.written) {
      EXPECT_EQ(*c.hold, written["hold_seconds"]);
    }
  }
}

// Neither expiry fits an int64: 1000 + INT64_MAX passes its top and 1e300 lies far beyond it, so
// both must throw instead of wrapping.
TEST_F(CredentialOfferTest, RefusesALifetimeBeyondAnyRealTime) {
  EXPECT_THROW(CredentialOffer::forRequest(request(), "github", "bearer", crypto::SecureBytes::fromText("v"), INT64_MAX,
                                           std::nullopt, FixedClock(1000)),
               std::out_of_range);
  EXPECT_THROW(CredentialOffer::forRequest(request(), "github", "bearer", crypto::SecureBytes::fromText("v"), 60,
                                           std::nullopt, FixedClock(1e300)),
               std::out_of_range);
}

TEST_F(CredentialOfferTest, RequestsNameTheirCredentialOnlyWhenItIsThere) {
  EXPECT_EQ("github", request().credentialName());
  // An empty credential name reads as no name at all.
  const auto without = VellacortRequest::fromDaemon(mac_.request("r", {{"credential", ""}}), mac_.spki(), mac_.pq());
  EXPECT_FALSE(without.credentialName());
}

}  // namespace
}  // namespace vellacort::phone
