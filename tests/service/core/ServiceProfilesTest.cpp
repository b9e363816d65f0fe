/*
 * Takes a behaviour profile through the service from offer to use. An offer arrives packed, is
 * checked and raised as a tripwire.replace request, the phone approves it, and an install writes
 * it to profile/behaviour.json in the fixture's temporary directory. The order matters: an install
 * is refused until the phone has approved, and one approval pays for one install. Refusals are
 * compared by their full sentence, and the journal, the stored state and the file are read back to
 * show what a refusal left untouched. The last test lets an installed profile score messages, so
 * that the next request carries a signed notice.
 */
#include <gtest/gtest.h>

#include <string>

#include "phone/VellacortRequest.hpp"
#include "service/core/Service.hpp"
#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

class ServiceProfilesTest : public ServiceFixture {
 protected:
  // A null reason means none was sent, and the service gets a null pointer. An empty string is
  // still passed on as text, so the two cases stay apart up to offerProfile.
  StoredRequest offer(const std::string& text, const json& reason = nullptr) {
    const json blob = testing::packed(text);
    return service().offerProfile(&blob, reason.is_null() ? nullptr : &reason, "claude-code", "claude", kAgent);
  }
  // The offer names no reason, client or process, which leaves the blob and the pairing to decide
  // the sentence.
  std::string offerRefusal(const json& blob) {
    return sentenceOf<ServiceError>([&] { service().offerProfile(&blob, nullptr, std::nullopt, std::nullopt); });
  }
  StoredRequest approved(const StoredRequest& request) { return send(yes(request)); }
};

TEST_F(ServiceProfilesTest, AnOfferIsApprovedOnThePhoneThenInstalled) {
  const std::string text = testing::fixtureProfile();
  const StoredRequest request = offer(text);
  EXPECT_EQ("tripwire.replace", request.operation);
  EXPECT_EQ(RequestState::pending, request.state);
  EXPECT_EQ(testing::packed(text), request.profile);
  // The fingerprint is taken over the unpacked text, while request.profile above keeps the packed
  // form that was offered.
  const std::string fingerprint = ProfileCheck::digest(std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_EQ((json{{"agent", "claude-code"},
                  {"checks", 4},
                  {"client", "claude"},
                  {"fingerprint", fingerprint},
                  {"fitted", "2026-12-01 09:30"},
                  {"messages", 420},
                  {"reason", "replace the behaviour profile the tripwire scores against"},
                  {"replaces", "nothing yet"}}),
            request.fields.any());
  // The digest the phone approves is taken over the canonical text, so having the same fields in
  // there ties the approval to this fingerprint.
  EXPECT_EQ(json::parse(request.canonical)["fields"], request.fields.any());
  const auto raised = journaled("raised");
  ASSERT_EQ(1u, raised.size());
  EXPECT_EQ("tripwire.replace", raised[0].at("operation"));
  EXPECT_EQ("claude", raised[0].at("client"));
  EXPECT_EQ("false", raised[0].at("off-profile"));
  // Raising the request installs nothing: the tripwire still has no profile to load while the
  // phone has not answered.
  EXPECT_FALSE(ServiceParts::tripwire(service()).load(false));

  approved(request);
  EXPECT_EQ((json{{"checked", 4},
                  {"fitted", "2026-12-01 09:30"},
                  {"fingerprint", fingerprint},
                  {"messages", 420},
                  {"ok", true}}),
            service().installProfile(request.id, Asker::administrator()));
  // The file must hold the offered text byte for byte, or it would no longer match the fingerprint
  // that was approved.
  EXPECT_EQ(text, temp_.contents("profile/behaviour.json"));
  EXPECT_EQ(RequestState::taken, service().request(request.id)->state);
  const json about = service().profileAbout();
  EXPECT_EQ(true, about["loaded"]);
  EXPECT_EQ("2026-12-01 09:30", about["fitted"]);
  const auto installed = journaled("profile-installed");
  ASSERT_EQ(1u, installed.size());
  EXPECT_EQ(
      (Line{
          {"request", request.id}, {"fitted", "2026-12-01 09:30"}, {"fingerprint", fingerprint}, {"client", "claude"}}),
      installed[0]);
  // The first install moved the request to taken, so the same approval cannot install twice.
  EXPECT_EQ("that approval was already spent",
            sentenceOf<ServiceError>([&] { service().installProfile(request.id, Asker::administrator()); }));

  // The next offer names what it replaces; a reason of spaces is kept.
  const StoredRequest next = offer(text, "   ");
  EXPECT_EQ("2026-12-01 09:30", next.fields.text("replaces"));
  EXPECT_EQ("   ", next.fields.text("reason"));
  // A file that is there but is no usable profile counts as nothing to replace. The empty reason
  // below gets the default sentence, unlike the three spaces above.
  temp_.put("profile/behaviour.json", "{}");
  EXPECT_EQ("nothing yet", offer(text, "").fields.text("replaces"));
  EXPECT_EQ("replace the behaviour profile the tripwire scores against", offer(text, "").fields.text("reason"));
}

TEST_F(ServiceProfilesTest, OffersAreRefusedWithTheSentenceShown) {
  json noChecks = testing::fixtureJson();
  noChecks.erase("checks");
  // Two rows use 4194305, one more than 4 MiB (4 * 1024 * 1024), to meet two different size
  // checks. The run of A's is too long as it arrives. The run of spaces packs small enough to pass
  // that check, and is caught by its size once unpacked.
  const struct {
    const char* why;
    json blob;
    std::string sentence;
  } kCases[] = {
      {"no text", 5, "a profile arrives base64-encoded and gzipped"},
      {"empty", "", "a profile arrives base64-encoded and gzipped"},
      {"too long", std::string(4194305, 'A'), "that is too big to be a profile"},
      {"not base64", "x", "that profile is not base64"},
      {"a line break in the base64", testing::packed("{}").insert(4, "\n"), "that profile is not base64"},
      {"not gzip", kit::Base64::encode(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}),
       "that profile is not gzip: no gzip header"},
      {"a list", testing::packed("[]"), "a profile is a json object"},
      {"no check rows", testing::packed(noChecks.dump()),
       "this profile carries no check rows, so nothing here can tell whether it was fitted by a version that agrees "
       "with this one"},
      {"one byte over the cap unpacked", testing::packed(std::string(4194305, ' ')),
       "that profile unpacks to more than a profile is"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, offerRefusal(c.blob));
  }
  // A refused offer must leave neither a journal line nor a request for the phone to show.
  EXPECT_TRUE(journaled("raised").empty());
  EXPECT_TRUE(service().pendingRequests().empty());
}

TEST_F(ServiceProfilesTest, ExactlyTheCapUnpackedGoesOnToTheChecks) {
  std::string text = testing::fixtureProfile();
  // JSON allows trailing spaces, so the padded text is still the same valid profile and its size
  // is the one thing put to the test.
  text.resize(Service::kMaxProfile, ' ');
  EXPECT_EQ("tripwire.replace", offer(text).operation);
}

TEST_F(ServiceProfilesTest, WithoutAPhoneABrokenProfileIsReportedFirst) {
  // The fixture pairs a single phone, so forgetting the first device leaves none. The two refusals
  // below then show that the blob is checked before the pairing.
  ASSERT_TRUE(service().forgetDevice(service().devices().all().at(0).deviceID));
  EXPECT_EQ("a profile is a json object", offerRefusal(testing::packed("[]")));
  EXPECT_EQ("no phone is paired with this computer", offerRefusal(testing::packed(testing::fixtureProfile())));
}

TEST_F(ServiceProfilesTest, InstallsOnlyAnApprovedProfileRequest) {
  EXPECT_EQ("no request under that id",
            sentenceOf<ServiceError>([&] { service().installProfile("r00000000000000aa", Asker::administrator()); }));

  const StoredRequest pending = offer(testing::fixtureProfile());
  EXPECT_EQ("that request is pending",
            sentenceOf<ServiceError>([&] { service().installProfile(pending.id, Asker::administrator()); }));
  // A refused install must not change the request, which can still be answered by the phone.
  EXPECT_EQ(RequestState::pending, service().request(pending.id)->state);

  const StoredRequest other = approved(raiseBare());
  EXPECT_EQ("that approval was not for a profile",
            sentenceOf<ServiceError>([&] { service().installProfile(other.id, Asker::administrator()); }));
  // The kind of request is checked before anything is spent, so this approval remains good for its
  // own purpose.
  EXPECT_EQ(RequestState::approved, service().request(other.id)->state);

  const StoredRequest denied = offer(testing::fixtureProfile());
  service().deny(denied.id, "lan", nullptr);
  EXPECT_EQ("that request is denied",
            sentenceOf<ServiceError>([&] { service().installProfile(denied.id, Asker::administrator()); }));

  const StoredRequest stale = approved(offer(testing::fixtureProfile()));
  // An approved request may be used for its window plus the configured grace; the added second
  // puts the clock just past both.
  clock_.advance(static_cast<double>(stale.expiresAt - stale.issuedAt + config_.redeemGraceSeconds + 1));
  EXPECT_EQ("that approval went stale",
            sentenceOf<ServiceError>([&] { service().installProfile(stale.id, Asker::administrator()); }));
  EXPECT_FALSE(temp_.exists("profile/behaviour.json"));
}

TEST_F(ServiceProfilesTest, OffProfileReportsPutASignedNoticeOnTheNextRequest) {
  const StoredRequest install = approved(offer(testing::fixtureProfile()));
  service().installProfile(install.id, Asker::administrator());
  const json sender = "me@example.com";
  const json text = "Pay this urgent invoice now";
  for (int i = 0; i < 3; ++i) {
    // The messages are dated 60, 59 and 58 seconds ago, so they are distinct, in order and not in
    // the future.
    const json ts = clock_.now() - 60 + i;
    service().observe(&sender, &ts, &text, nullptr, nullptr, nullptr);
  }
  // Raised after the three reports, because the notice is put on a request when it is raised.
  const StoredRequest request = raiseBare();
  const std::string notice = "3 of the last 3 messages from your account don't read like you.";
  EXPECT_EQ(notice, request.notice);
  EXPECT_EQ("true", journaled("raised").back().at("off-profile"));
  const json object = payload(request);
  EXPECT_EQ(notice, object["notice"]);
  // The phone's own code checks the notice against the request's id and the service's public key,
  // so both ends must agree on the signed text.
  EXPECT_EQ(std::optional<std::string>(notice),
            phone::VellacortRequest::checkedNotice(object, request.id, ServiceParts::identity(service()).spki()));
}

}  // namespace
}  // namespace vellacort::service
