// The whole road, end to end: a phone made of the kit pairs with a running
// service over the LAN, announces its secrets, answers requests on the
// sealed road, refuses tampered ones, recovers after losing its keys and
// is forgotten.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kit/Canonical.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonReader.hpp"
#include "phone/Failures.hpp"
#include "phone/SoftwareSigner.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// Exercises pairing, announcing, recovery, forgetting and refusal between a kit phone and a live
// service, comparing what the phone is told with what the service itself holds. A test first
// pairs, either through pair or step by step with offer and confirm, and then talks over
// phone.road() or a plain DaemonClient. Tamperer can be slipped in as the phone's HTTP client to
// alter requests on their way to it. ClearRoadTest runs the same stack with sealing not required,
// so that the plain client is answered.
class RoadTest : public RoadStack {};

// Tamperer sits between the phone and the computer and rewrites the request a
// sealed reply carries. It holds the phone's own key, the only way into a
// reply, so what it changes is exactly what a phone must catch by its own
// checks: the computer's signatures and the digest.
class Tamperer : public phone::HTTPClient {
 public:
  using Edit = std::function<void(json& request)>;

  // Both arguments are kept as references, so they must outlive this object.
  Tamperer(phone::HTTPClient& inner, const crypto::XWingPrivateKey& phoneKey) : inner_(inner), key_(phoneKey) {}
  // Replaces the current edit. Passing nullptr clears it, and replies then pass through unchanged.
  void edit(Edit edit) { edit_ = std::move(edit); }

  // Forwards the call first and alters only the reply, so the service sees exactly what the phone
  // sent.
  phone::HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                           double timeoutSeconds) override {
    phone::HTTPResponse response = inner_.send(url, body, timeoutSeconds);
    // Pairing and other unsealed routes are left alone, as is everything while no edit is set.
    if (!edit_ || !url.ends_with("/v1/sealed")) {
      return response;
    }
    const kit::CloudEnvelope reply = kit::CloudEnvelope::fromJson(response.body);
    const crypto::SecureBytes opened = kit::CloudSeal::open(reply, key_);
    json inner = kit::JsonReader::read(std::string(opened.view().begin(), opened.view().end()));
    // Only a payload with a canonical text is a request to edit. Other sealed replies, such as a
    // list, are opened and sealed again with their contents kept.
    if (inner["payload"].contains("canonical")) {
      edit_(inner["payload"]);
    }
    const std::string text = inner.dump();
    // Sealed to the phone's own public key with the "reply" label and the id of the original, so
    // the envelope still opens and the phone gets as far as checking the request inside.
    response.body = kit::CloudSeal::seal(crypto::bytesOf(text), key_.publicKey().raw(), "reply", reply.id).json();
    return response;
  }

 private:
  phone::HTTPClient& inner_;
  const crypto::XWingPrivateKey& key_;
  Edit edit_;
};

// Checks the pairing from both ends: the record the phone keeps, then the service's journal and
// device list.
TEST_F(RoadTest, APhonePairsWithTheNumberTheMacShows) {
  KitPhone phone;
  const phone::Pairing& record = pair(phone);
  EXPECT_EQ("phone-a", record.deviceID);
  EXPECT_EQ("vellacort-0e2e0e2e", record.daemonID);
  EXPECT_EQ(service::ServiceParts::identity(service()).spki(), record.daemonSPKI);
  // The two fingerprints run in opposite directions: the link carries that of the computer's key,
  // while the record's own is that of the phone's key.
  EXPECT_EQ(kit::Fingerprint::of(record.daemonSPKI), phone.link()->fingerprint);
  EXPECT_EQ(kit::Fingerprint::of(phone.signer().publicKeyDER()), record.fingerprint);
  EXPECT_EQ(10u, record.recoveryCodes.size());
  EXPECT_TRUE(record.daemonPQ);
  EXPECT_EQ(1u, journaled("paired").size());
  EXPECT_TRUE(service().devices().device("phone-a"));

  // The computer's card comes through the sealed road's own check.
  EXPECT_EQ(service().identity().cloudKey().publicKey().raw(), phone.road().refreshCard().key);
}

TEST_F(RoadTest, AWrongNumberEndsThePairing) {
  KitPhone phone;
  const auto choices = phone.offer(admin({"pair.open"}).at("url"));
  // Read only after the offer, so that it is the code of the pairing this phone has just begun.
  const std::string right = admin({"pair.status"}).at("code");
  std::string wrong;
  // Takes a wrong number from the choices the phone was really shown, so the refusal is about the
  // choice and not about a malformed code.
  for (const auto& choice : choices) {
    if (choice != right) {
      wrong = choice;
    }
  }
  try {
    phone.confirm(wrong);
    ADD_FAILURE() << "paired";
  } catch (const phone::RequestError& e) {
    // The error keeps the service's wording, while Failures turns it into the sentence a person
    // reads.
    EXPECT_STREQ("that is not the code on the terminal", e.what());
    EXPECT_EQ("That is not the code on the terminal.", phone::Failures::of(e).sentence);
  }
  EXPECT_FALSE(service().devices().device("phone-a"));
}

TEST_F(RoadTest, AnAnswerFromAnotherMacThanTheLinksIsRefused) {
  KitPhone phone;
  std::string link = admin({"pair.open"}).at("url");
  // Overwrites everything after "&f=" to the end of the link with another fingerprint of the same
  // shape. The rest of the link stays valid, so the phone still reaches the real service.
  link.replace(link.find("&f=") + 3, std::string::npos, "0000-0000-0000-0000");
  phone.offer(link);
  // The code given is the right one, which leaves the fingerprint as the only reason to refuse.
  // The refusal comes at confirm; the offer before it goes through.
  EXPECT_EQ("malformed request: that pairing answer is not from the computer in the link",
            sentenceOf<phone::RequestError>([&] { phone.confirm(admin({"pair.status"}).at("code")); }));
}

TEST_F(RoadTest, SecretsAnnouncedWithRulesReachTheMac) {
  KitPhone phone;
  pair(phone);
  // The rule lists hosts, methods and paths in that order: GET on api.github.com under /repos. The
  // stripe secret below carries no rules.
  const phone::SecretAnnouncement github{
      "github",     "bearer",     {"api.github.com"}, {kit::AccessRule{{"api.github.com"}, {"GET"}, {"/repos"}}},
      std::nullopt, std::nullopt, std::nullopt};
  const phone::SecretAnnouncement stripe{"stripe",     "api_key",    {"api.stripe.com"}, {},
                                         std::nullopt, std::nullopt, std::nullopt};
  // The first announcement returns both names; the same secrets announced again return none.
  EXPECT_EQ((std::vector<std::string>{"github", "stripe"}), phone.road().announce({github, stripe}, 1));
  EXPECT_TRUE(phone.road().announce({github, stripe}, 2).empty());
  const auto names = service().secrets().all();
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ("github", names[0].name);
  ASSERT_EQ(1u, names[0].rules.size());
  EXPECT_EQ((std::vector<std::string>{"/repos"}), names[0].rules[0].paths);
}

TEST_F(RoadTest, APhoneRecoversWithACodeAfterLosingItsKeysAndIsForgotten) {
  KitPhone phone;
  // A copy, because the later recoveries change the pairing this list comes from.
  const std::vector<std::string> codes = pair(phone).recoveryCodes;
  phone.loseKeys();

  // Without its device id, the code alone finds the record.
  const phone::Pairing& recovered = phone.recover(address(), codes[3], false);
  EXPECT_EQ("phone-a", recovered.deviceID);
  // Pairing gave ten codes and one is now spent, so nine are left.
  EXPECT_EQ(9, recovered.recoveryLeft);
  // The service must now hold the phone's new public key under the old device id.
  EXPECT_EQ(phone.signer().publicKeyDER(), service().devices().device("phone-a")->spki);
  EXPECT_EQ(1u, journaled("recovered").size());
  EXPECT_NO_THROW(phone.road().pending());

  // A used code does not open the computer again.
  phone.loseKeys();
  // Spent codes stay spent even when the phone gives its device id along with them.
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<phone::RequestError>([&] { phone.recover(address(), codes[3], true); }));
  // A fresh code pairs the phone again, which the forget steps below depend on.
  phone.recover(address(), codes[4], true);

  // A forget the service could not keep (its record not written) fails
  // the command, so a script never takes it for done; the phone is still
  // paired. Once the record can be written, it is forgotten.
  const std::filesystem::path records = home() / "devices.json";
  const std::filesystem::path saved = home() / "devices.json.saved";
  std::filesystem::rename(records, saved);
  // Puts a directory where the record file belongs. The child inside keeps it from being empty, so
  // a plain remove cannot clear it out of the way.
  std::filesystem::create_directories(records / "in-the-way");
  Child refused({testing::serviceBinary(), "forget", "phone-a"}, {{"VELLACORT_HOME", home().string()}});
  // Output is read to its end before the wait, so the child cannot block on a full pipe.
  const std::string said = refused.rest();
  // Status 3 means the service answered but refused, as distinct from 1, which the program uses
  // when it cannot carry out the command at all.
  EXPECT_EQ(3, refused.finish());
  EXPECT_EQ(false, kit::JsonReader::read(said).at("ok")) << said;
  EXPECT_NO_THROW(phone.road().pending());
  // The directory has to go first, since a file cannot be renamed over a directory.
  std::filesystem::remove_all(records);
  std::filesystem::rename(saved, records);

  // Forgotten, the phone's sealed calls are refused.
  Child forget({testing::serviceBinary(), "forget", "phone-a"}, {{"VELLACORT_HOME", home().string()}});
  EXPECT_EQ(0, forget.finish());
  EXPECT_EQ("that device is not paired here", sentenceOf<phone::RequestError>([&] { phone.road().pending(); }));
}

TEST_F(RoadTest, APhoneRefusesATamperedRequestAndSignsNothing) {
  KitPhone phone;
  phone::CurlHTTPClient network;
  Tamperer tamperer(network, phone.cloudKey());
  // Set before pairing, so the phone's traffic runs through the tamperer from the start; with no
  // edit yet, pairing is untouched.
  phone.through(tamperer);
  pair(phone);

  // Makes an edit that changes the text and then recomputes the digest, so the digest check passes
  // and only the signature can give the change away. The inner lambda copies both strings because
  // it outlives this call. The text must contain `from`, or replace throws.
  const auto rewrite = [](const std::string& from, const std::string& to) {
    return [from, to](json& request) {
      std::string canonical = request["canonical"];
      canonical.replace(canonical.find(from), from.size(), to);
      request["canonical"] = canonical;
      request["digest"] = kit::Canonical::digestOfText(canonical);
    };
  };
  const struct {
    const char* why;
    Tamperer::Edit edit;
    std::string sentence;
  } kCases[] = {
      {"the digest changed", [](json& request) { request["digest"] = std::string(64, 'a'); },
       "The daemon's digest is not the one these bytes hash to. Nothing was signed."},
      {"a field changed, the digest made to match", rewrite("deploy to staging", "deploy to production"),
       "This request is not signed by the computer this phone paired with. Nothing was signed."},
      {"the text changed, the digest left", [](json& request) { request["canonical"] = "{}"; },
       "The daemon's digest is not the one these bytes hash to. Nothing was signed."},
      {"the text no longer canonical",
       [](json& request) {
         // Turns {"... into { "..., which means the same JSON but is no longer in canonical form.
         // The digest is stale here too, yet the expected sentence is about rewriting, so the form
         // is judged before the digest. The {} case above is canonical and therefore fails on the
         // digest.
         std::string canonical = request["canonical"];
         request["canonical"] = canonical.insert(1, " ");
       },
       "This request was rewritten on the way here. Nothing was signed."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    service::Fields fields;
    fields.set("reason", "deploy to staging");
    // Refused requests stay pending, so later cases have several waiting. They share the same
    // reason, so the edits fit whichever one the phone fetches.
    const auto raised = service().raise({.operation = "deploy.run", .fields = fields});
    tamperer.edit(c.edit);
    try {
      phone.next();
      ADD_FAILURE() << "the phone took it";
    } catch (const phone::RequestError& e) {
      EXPECT_EQ(c.sentence, phone::Failures::of(e).sentence);
    }
    tamperer.edit(nullptr);
    // Looks at the service's side too: a refusal on the phone must not settle the request as
    // approved or denied.
    EXPECT_EQ(service::RequestState::pending, service().request(raised.id)->state);
  }
}

TEST_F(RoadTest, ThePlainClientIsRefusedTheEverydayRoutesOnASealedMac) {
  KitPhone phone;
  pair(phone);
  const auto client = phone::DaemonClient::fromAddress(address(), 10, phone::CurlHTTPClient::shared());
  // Health is still answered in the clear on a sealed computer; the pending list below is not.
  const phone::DaemonClient::Health health = client->health();
  EXPECT_EQ("vellacort-0e2e0e2e", health.daemonID);
  EXPECT_EQ("studio", health.host);
  EXPECT_EQ(1, health.version);
  EXPECT_FALSE(health.cloud);
  try {
    client->pending();
    ADD_FAILURE() << "answered in the clear";
  } catch (const phone::RequestError& e) {
    EXPECT_EQ("This computer only answers that on the sealed road.", phone::Failures::of(e).sentence);
  }
}

// ClearRoadTest runs a computer that answers every route in the clear, as its
// configuration may allow.
class ClearRoadTest : public RoadStack {
 protected:
  void configure(service::Config& config) override { config.requireSealed = false; }
};

TEST_F(ClearRoadTest, ThePlainClientFetchesChecksApprovesAndDenies) {
  KitPhone phone;
  const phone::Pairing& record = pair(phone);
  const auto client = phone::DaemonClient::fromAddress(address(), 10, phone::CurlHTTPClient::shared());
  service::Fields fields;
  fields.set("reason", "deploy to staging");
  // Two requests with the same fields, one to approve and one to deny, so that each outcome is
  // checked on its own id.
  const auto first = service().raise({.operation = "deploy.run", .fields = fields});
  const auto second = service().raise({.operation = "deploy.run", .fields = fields});

  const phone::PendingList list = client->pending();
  ASSERT_EQ(2u, list.rows.size());
  EXPECT_FALSE(list.allowances);  // the plain road names no phone, so it lists no allowances

  // The keys to check against come from the pairing record and not from the reply, so an answer
  // cannot vouch for itself.
  const phone::VellacortRequest request = client->request(first.id, record.daemonSPKI, *record.daemonPQ);
  EXPECT_EQ("deploy to staging", request.named.at("reason"));
  const crypto::Bytes binding = request.binding();
  // The same binding bytes are signed twice, once with each of the phone's two keys. The denial
  // further down carries no signature.
  client->approve(request, record.deviceID, phone.signer().signature(binding), phone.signer().pqSignature(binding),
                  std::nullopt, phone::DrawnFrom::poll);
  EXPECT_EQ(service::RequestState::approved, service().request(first.id)->state);

  client->deny(client->request(second.id, record.daemonSPKI, *record.daemonPQ), std::nullopt, phone::DrawnFrom::push);
  EXPECT_EQ(service::RequestState::denied, service().request(second.id)->state);

  // An approval signed by another phone's keys is the computer's to refuse.
  const auto third = service().raise({.operation = "deploy.run", .fields = fields});
  const phone::VellacortRequest other = client->request(third.id, record.daemonSPKI, *record.daemonPQ);
  const phone::SoftwareSigner stranger;
  // The device id is the paired one and the binding is correct, so the stranger's signatures are
  // the only thing wrong.
  EXPECT_THROW(client->approve(other, record.deviceID, stranger.signature(other.binding()),
                               stranger.pqSignature(other.binding()), std::nullopt, phone::DrawnFrom::poll),
               phone::RequestError);
  // A refused approval leaves the request open, so the rightful phone can still answer it.
  EXPECT_EQ(service::RequestState::pending, service().request(third.id)->state);
}

}  // namespace
}  // namespace vellacort::e2e
