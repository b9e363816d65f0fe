#include "phone/CloudTransport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kit/Base64.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudError.hpp"
#include "kit/CloudSubscription.hpp"
#include "kit/MemoryCloud.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "phone/RequestError.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::MacStandIn;
using testing::sentenceOf;

// CloudTransportTest plays the computer's cloud loop over an in-memory cloud:
// the moment the phone puts a call record, the stand-in opens it with the
// computer's X-Wing key, hands the call to `route` and, when that gives a reply
// object, leaves it sealed to the call's "reply_to" as the reply record. A
// call the computer cannot open gets no reply, as on the real computer.
class CloudTransportTest : public ::testing::Test {
 protected:
  // Route gives the reply object ({"status", "payload"}) or nothing.
  using Route = std::function<std::optional<nlohmann::json>(const nlohmann::json& call)>;

  CloudTransportTest() {
    cloud_->onWrite([this](const kit::CloudRecord& record) { answer(record); });
    publishCard();
    transport_ = connect();
  }

  std::unique_ptr<CloudTransport> connect() { return connect(*store_, sleeper_); }
  // connect makes another transport of the same phone, over `store` and napping on `sleeper`.
  std::unique_ptr<CloudTransport> connect(kit::CloudStore& store, platform::Sleeper& sleeper) {
    CloudTransport::Paired paired{"phone-1", crypto::SecureBytes::fromText("s3cr\"et-0123456789"), mac_.spki(),
                                  mac_.pq()};
    return CloudTransport::connect(store, std::move(paired), crypto::XWingPrivateKey::fromSeed(phone_.seed().view()),
                                   clock_, sleeper);
  }

  void publishCard() {
    nlohmann::json card = mac_.card();
    card.erase("ok");
    cloud_->put(kit::CloudRecord("card-" + mac_.fingerprint(), mac_.fingerprint(), kit::Cloud::Side::phone,
                                 kit::Cloud::Kind::card, card.dump(), 1.0));
  }

  void answer(const kit::CloudRecord& record) {
    if (record.to != "mac" || record.kind != "call") {
      return;
    }
    // Calls made on two threads at once are answered on both.
    const std::lock_guard lock(answering_);
    calls_.push_back(record);
    nlohmann::json call;
    try {
      call = mac_.openCall(kit::JsonReader::read(record.body));
    } catch (const std::exception&) {
      return;
    }
    inner_.push_back(call);
    const std::optional<nlohmann::json> reply = route_(call);
    if (!reply) {
      return;
    }
    const std::string id = record.name.substr(5);
    leaveReply(id, reply->dump(), kit::Base64::decode(call["reply_to"].get<std::string>()).value());
  }

  void leaveReply(const std::string& id, const std::string& text, const crypto::Bytes& to) {
    cloud_->put(kit::CloudRecord("reply-" + id, mac_.fingerprint(), "phone", "reply",
                                 kit::CloudSeal::seal(test::bytes(text), to, "reply", id).json(), 2.0, 3.0));
  }

  static nlohmann::json ok(nlohmann::json payload = nlohmann::json::object()) {
    payload["ok"] = true;
    return {{"status", 200}, {"payload", payload}};
  }

  std::size_t recordsNamed(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& record : cloud_->all()) {
      count += record.name.starts_with(prefix) ? 1 : 0;
    }
    return count;
  }

  MacStandIn mac_;
  const crypto::XWingPrivateKey phone_ = crypto::XWingPrivateKey::generate();
  std::shared_ptr<kit::MemoryCloud> cloud_ = kit::MemoryCloud::make();
  std::unique_ptr<kit::MemoryCloudStore> store_ = cloud_->store();
  service::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  Route route_ = [](const nlohmann::json&) { return ok(); };
  std::mutex answering_;
  std::vector<kit::CloudRecord> calls_;
  std::vector<nlohmann::json> inner_;
  std::unique_ptr<CloudTransport> transport_;
};

TEST_F(CloudTransportTest, ConnectsOnlyToACardTheMacSigned) {
  EXPECT_EQ(kit::CloudSubscription::phone(), cloud_->subscriptions());
  EXPECT_EQ(mac_.fingerprint(), transport_->pair());
  EXPECT_EQ(mac_.cloudKey().publicKey().raw(), transport_->card().key);

  cloud_->remove({"card-" + mac_.fingerprint()});
  EXPECT_EQ("no believable card in the cloud folder for that computer", sentenceOf<RequestError>([&] { connect(); }));

  // A card under the right name signed by another computer is not believed.
  const MacStandIn stranger;
  nlohmann::json card = stranger.card();
  card.erase("ok");
  cloud_->put(kit::CloudRecord("card-" + mac_.fingerprint(), mac_.fingerprint(), kit::Cloud::Side::phone,
                               kit::Cloud::Kind::card, card.dump(), 1.0));
  EXPECT_EQ("no believable card in the cloud folder for that computer", sentenceOf<RequestError>([&] { connect(); }));

  cloud_->setOutage("the cloud folder is down");
  EXPECT_THROW(connect(), kit::CloudError);
}

TEST_F(CloudTransportTest, ACallTravelsSealedAndItsReplyIsConsumed) {
  route_ = [](const nlohmann::json&) { return ok({{"rows", nlohmann::json::array()}}); };
  const nlohmann::json answer = transport_->call("POST", "/v1/nudge/seen", {{"id", "n-1"}});
  EXPECT_EQ((nlohmann::json{{"ok", true}, {"rows", nlohmann::json::array()}}), answer);

  ASSERT_EQ(1u, calls_.size());
  const kit::CloudRecord& call = calls_[0];
  ASSERT_EQ(38u, call.name.size());
  EXPECT_EQ("call-c", call.name.substr(0, 6));
  EXPECT_EQ(std::string::npos, call.name.find_first_not_of("0123456789abcdef", 6));
  EXPECT_EQ(mac_.fingerprint(), call.pair);
  EXPECT_EQ(static_cast<double>(service::FakeClock::kStartMillis), call.at);
  EXPECT_EQ(call.at + 120000.0, call.expires);
  EXPECT_EQ(kit::CloudEnvelope::fromJson(call.body).json(), call.body);  // sorted keys

  EXPECT_EQ((nlohmann::json{{"device_id", "phone-1"},
                            {"device_secret", "s3cr\"et-0123456789"},
                            {"reply_to", kit::Base64::encode(phone_.publicKey().raw())},
                            {"method", "POST"},
                            {"path", "/v1/nudge/seen"},
                            {"body", {{"id", "n-1"}}},
                            {"put_at", call.at},
                            {"answer_by", call.at + 20000.0}}),
            inner_[0]);
  // The reply was taken and deleted; the phone leaves its own call to expire.
  EXPECT_EQ(0u, recordsNamed("reply-"));
  EXPECT_EQ(1u, recordsNamed("call-"));
  EXPECT_TRUE(sleeper_.waits().empty());
}

TEST_F(CloudTransportTest, ARefusalCarriesTheMacsSentence) {
  const struct {
    nlohmann::json reply;
    std::string error;
  } cases[] = {
      {{{"status", 200}, {"payload", {{"ok", false}, {"error", "x"}}}}, "x"},
      {{{"status", 404}, {"payload", {{"ok", false}, {"error", "no such route"}}}}, "no such route"},
      {{{"status", 403}, {"payload", {{"ok", true}}}}, "the computer refused"},
      {{{"status", 200}}, "the computer refused"},
      {{{"status", 200}, {"payload", "ok"}}, "the computer refused"},
      {{{"status", "200"}, {"payload", {{"ok", true}}}}, "the computer refused"},
      {{{"status", 200}, {"payload", {{"ok", false}, {"error", 7}}}}, "the computer refused"},
  };
  for (const auto& c : cases) {
    route_ = [&](const nlohmann::json&) { return c.reply; };
    EXPECT_EQ(c.error, sentenceOf<RequestError>([&] { transport_->call("GET", "/v1/pending"); })) << c.reply.dump();
  }
}

TEST_F(CloudTransportTest, AnUnansweredCallTimesOutAndALateReplyIsLeftAlone) {
  route_ = [](const nlohmann::json&) { return std::nullopt; };
  EXPECT_EQ(CloudTransport::kTimedOut,
            sentenceOf<RequestError>(RequestError::Case::unreachable, [&] { transport_->call("GET", "/v1/pending"); }));
  // One nap of a second between drains, for the twenty seconds it waited.
  const std::vector<std::chrono::milliseconds> naps(20, std::chrono::milliseconds(1000));
  EXPECT_EQ(naps, sleeper_.waits());
  // It was withdrawn: the computer finds nothing to carry out.
  EXPECT_EQ(0u, recordsNamed("call-"));

  // The reply that comes after the call gave up is not the phone's to take.
  const std::string id = calls_[0].name.substr(5);
  leaveReply(id, ok().dump(), phone_.publicKey().raw());
  transport_->poke();
  EXPECT_EQ(1u, recordsNamed("reply-"));

  // With no time to wait the record is still written, and nothing is drained.
  transport_->configure(0.0, std::nullopt);
  const std::size_t written = calls_.size();
  EXPECT_EQ(CloudTransport::kTimedOut,
            sentenceOf<RequestError>(RequestError::Case::unreachable, [&] { transport_->call("GET", "/v1/pending"); }));
  EXPECT_EQ(written + 1, calls_.size());
  EXPECT_EQ(20u, sleeper_.waits().size());
}

// A computer that restarted has a new card. A call made after is sealed to
// it from the first, its record read again before sealing; a call put just
// before the restart, which the new run cannot open, is sealed again to
// the new card as soon as a drain shows it, and answered once, within the
// phone's wait.
TEST_F(CloudTransportTest, AfterAMacRestartTheNextCallGoesToItsNewCard) {
  mac_.restart();
  publishCard();
  EXPECT_EQ((nlohmann::json{{"ok", true}}), transport_->call("GET", "/v1/pending"));
  EXPECT_EQ(1u, inner_.size());
  EXPECT_EQ(mac_.cloudKey().publicKey().raw(), transport_->card().key);
  EXPECT_TRUE(sleeper_.waits().empty());

  // The computer restarts after the call is put, before it opens it.
  bool restart = true;
  cloud_->onWrite([&](const kit::CloudRecord& record) {
    if (record.kind == "call" && std::exchange(restart, false)) {
      mac_.restart();
      publishCard();
    }
  });
  route_ = [](const nlohmann::json&) { return ok({{"answered", true}}); };
  EXPECT_EQ((nlohmann::json{{"ok", true}, {"answered", true}}), transport_->call("GET", "/v1/pending"));
  EXPECT_EQ(2u, inner_.size());  // opened once, by the new run
  EXPECT_EQ(mac_.cloudKey().publicKey().raw(), transport_->card().key);
  EXPECT_EQ(2u, recordsNamed("call-"));  // sealed again under its own name
  EXPECT_LT(sleeper_.waits().size(), 3u);
}

// A call put whose wait ends with the folder failing (its lock held past
// the wait, a write stalled) may have been read and acted on: the phone
// says so, and to look before asking again, not only why the folder failed.
TEST_F(CloudTransportTest, AWaitEndedByAFailingFolderSaysTheComputerMayHaveActed) {
  cloud_->onWrite([&](const kit::CloudRecord& record) {
    if (record.kind == "call") {
      cloud_->setOutage("another program holds the cloud folder's lock");
    }
  });
  route_ = [](const nlohmann::json&) { return std::nullopt; };
  EXPECT_EQ(CloudTransport::kMayHaveActed,
            sentenceOf<RequestError>(RequestError::Case::unreachable, [&] { transport_->call("POST", "/v1/deny"); }));
  EXPECT_EQ(1u, inner_.size());
}

// HookedStore passes every operation to `inner`, after `before` has seen
// its name and the record names it touches.
class HookedStore final : public kit::CloudStore {
 public:
  using Hook = std::function<void(const std::string& op, const std::string& name)>;
  HookedStore(kit::CloudStore& inner, Hook before) : inner_(inner), before_(std::move(before)) {}
  void ready(const std::vector<kit::CloudSubscription>& subscriptions) override { inner_.ready(subscriptions); }
  void put(const kit::CloudRecord& record) override {
    before_("put", record.name);
    inner_.put(record);
  }
  std::optional<kit::CloudRecord> record(const std::string& name) override {
    before_("record", name);
    return inner_.record(name);
  }
  kit::CloudChanges changes() override { return inner_.changes(); }
  void remove(const std::vector<std::string>& names) override {
    for (const std::string& name : names) {
      before_("remove", name);
    }
    inner_.remove(names);
  }

 private:
  kit::CloudStore& inner_;
  Hook before_;
};

// A call given up on is withdrawn: its record removed, then the computer's
// claim on it looked for, then its reply. The phone says the call will not
// be carried out only when the removal went through and no claim was
// there, since the computer reads the call again after claiming it and
// carries out none it finds gone; a reply that came as the wait ended is
// the call's answer after all.
TEST_F(CloudTransportTest, AWithdrawnCallIsSaidNotCarriedOutOnlyWhenTheComputerHadNotClaimedIt) {
  struct Case {
    const char* what;
    bool claimAtOnce;  // the computer claims the call when it is put, and does not answer in time
    std::function<void(const std::string& op, const std::string& name, const std::string& id)> hook;
    std::string said;  // empty: answered
  };
  const crypto::Bytes key = phone_.publicKey().raw();
  const auto claim = [&](const std::string& id) {
    cloud_->put(kit::CloudRecord("claim-" + id, mac_.fingerprint(), "phone", "claim", "{}", 2.0, 3.0));
  };
  const std::vector<Case> cases = {
      {"never taken up", false, nullptr, CloudTransport::kTimedOut},
      {"claimed, not answered", true, nullptr, CloudTransport::kMayHaveActed},
      // Whoever can write to the folder can put a claim: it only makes the phone careful.
      {"a claim under its name from anyone", false,
       [&](const std::string& op, const std::string& name, const std::string& id) {
         if (op == "remove" && name == "call-" + id) {
           cloud_->put(kit::CloudRecord("claim-" + id, "another-mac", "phone", "claim", "{}", 2.0, 3.0));
         }
       },
       CloudTransport::kMayHaveActed},
      {"answered as the wait ended, its claim deleted", false,
       [&](const std::string& op, const std::string& name, const std::string& id) {
         if (op == "remove" && name == "call-" + id) {
           leaveReply(id, ok({{"late", true}}).dump(), key);
         }
       },
       ""},
      {"answered as the wait ended, its claim still there", true,
       [&](const std::string& op, const std::string& name, const std::string& id) {
         if (op == "record" && name == "claim-" + id) {
           leaveReply(id, ok({{"late", true}}).dump(), key);
         }
       },
       ""},
      {"the removal refused", false,
       [&](const std::string& op, const std::string&, const std::string&) {
         if (op == "remove") {
           throw kit::CloudError::refused("another program holds the cloud folder's lock");
         }
       },
       CloudTransport::kMayHaveActed},
      {"the claim not readable", false,
       [&](const std::string& op, const std::string& name, const std::string& id) {
         if (op == "record" && name == "claim-" + id) {
           throw kit::CloudError::refused("the folder failed");
         }
       },
       CloudTransport::kMayHaveActed},
      {"the reply not readable", false,
       [&](const std::string& op, const std::string& name, const std::string& id) {
         if (op == "record" && name == "reply-" + id) {
           throw kit::CloudError::refused("the folder failed");
         }
       },
       CloudTransport::kMayHaveActed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id;
    route_ = [&](const nlohmann::json&) -> std::optional<nlohmann::json> {
      id = calls_.back().name.substr(5);
      if (c.claimAtOnce) {
        claim(id);
      }
      return std::nullopt;
    };
    HookedStore hooked(*store_, [&](const std::string& op, const std::string& name) {
      if (c.hook && !id.empty()) {
        c.hook(op, name, id);
      }
    });
    const auto transport = connect(hooked, sleeper_);
    if (c.said.empty()) {
      EXPECT_EQ((nlohmann::json{{"ok", true}, {"late", true}}), transport->call("POST", "/v1/deny"));
      EXPECT_EQ(0u, recordsNamed("reply-"));  // taken
    } else {
      EXPECT_EQ(c.said, sentenceOf<RequestError>(RequestError::Case::unreachable,
                                                 [&] { transport->call("POST", "/v1/deny"); }));
    }
    if (c.hook == nullptr || std::string_view(c.what) != "the removal refused") {
      EXPECT_FALSE(cloud_->record("call-" + id));
    }
    cloud_->remove({"call-" + id, "claim-" + id, "reply-" + id});
  }
}

TEST_F(CloudTransportTest, RecordsNotSealedForThisCallAreLeftInTheCloud) {
  transport_->configure(1.0, std::nullopt);
  const crypto::Bytes key = phone_.publicKey().raw();
  // The computer's loop answers each call with one wrong record and, after it, the right one.
  route_ = [&](const nlohmann::json&) -> std::optional<nlohmann::json> { return std::nullopt; };
  cloud_->onWrite([&](const kit::CloudRecord& record) {
    if (record.kind != "call") {
      return;
    }
    const std::string id = record.name.substr(5);
    const std::string sealed = kit::CloudSeal::seal(test::bytes(ok().dump()), key, "reply", id).json();
    cloud_->put(kit::CloudRecord("reply-" + id, "another-mac", "phone", "reply", sealed, 2.0, 3.0));
    cloud_->put(kit::CloudRecord("reply-" + id + "x", mac_.fingerprint(), "phone", "reply", sealed, 2.0, 3.0));
    cloud_->put(kit::CloudRecord(
        "reply-" + id + "y", mac_.fingerprint(), "phone", "reply",
        kit::CloudSeal::seal(test::bytes(ok().dump()), mac_.cloudKey().publicKey().raw(), "reply", id + "y").json(),
        2.0, 3.0));
  });
  EXPECT_EQ(CloudTransport::kTimedOut,
            sentenceOf<RequestError>(RequestError::Case::unreachable, [&] { transport_->call("GET", "/v1/pending"); }));
  EXPECT_EQ(3u, recordsNamed("reply-"));
}

TEST_F(CloudTransportTest, TheOperationsCallTheirRoutesWithTheirBodies) {
  const VellacortRequest request =
      VellacortRequest::fromDaemon(mac_.request("req-1", {{"credential", "github"}}), mac_.spki(), mac_.pq());
  route_ = [&](const nlohmann::json& call) -> std::optional<nlohmann::json> {
    if (call["path"] == "/v1/request/req-1") {
      return ok(mac_.request("req-1", {{"credential", "github"}}));
    }
    if (call["path"] == "/v1/secrets") {
      return ok({{"added", {"github"}}});
    }
    return ok();
  };
  EXPECT_EQ("req-1", transport_->request("req-1").requestID);
  EXPECT_TRUE(transport_->addresses().empty());
  EXPECT_EQ(std::vector<std::string>{"github"}, transport_->announce({}, 7));
  const crypto::Bytes signature = {1};
  transport_->approve(request, signature, std::nullopt, nullptr, std::nullopt, DrawnFrom::cloud);
  const CredentialOffer offer = CredentialOffer::forRequest(
      request, "github", "bearer", crypto::SecureBytes::fromText("ghp_value"), 60, std::nullopt, clock_);
  transport_->approve(request, signature, signature, &offer, std::nullopt, DrawnFrom::cloud);
  transport_->deny("req-1", std::nullopt, DrawnFrom::push);
  transport_->endAllowance("req-1");

  ASSERT_EQ(7u, inner_.size());
  EXPECT_EQ("GET", inner_[1]["method"]);
  EXPECT_EQ("/v1/health", inner_[1]["path"]);
  EXPECT_EQ((nlohmann::json{{"secrets", nlohmann::json::array()}, {"seq", 7}}), inner_[2]["body"]);
  const nlohmann::json plain = inner_[3]["body"];
  EXPECT_EQ("phone-1", plain["device_id"]);
  EXPECT_EQ("AQ==", plain["signature"]);
  EXPECT_FALSE(plain.contains("signature_pq"));
  EXPECT_FALSE(plain.contains("credential"));
  const nlohmann::json full = inner_[4]["body"];
  EXPECT_EQ("AQ==", full["signature_pq"]);
  ASSERT_TRUE(full["credential"].is_object());
  EXPECT_EQ("ghp_value", mac_.openCredential(full["credential"])["value"]);
  EXPECT_EQ("/v1/deny", inner_[5]["path"]);
  EXPECT_FALSE(inner_[5]["body"].contains("device_id"));
  EXPECT_EQ("req-1", inner_[5]["body"]["request_id"]);
  EXPECT_EQ((nlohmann::json{{"request_id", "req-1"}}), inner_[6]["body"]);

  // A fetched request that fails its checks is the check's error, although the exchange succeeded.
  const MacStandIn stranger;
  route_ = [&](const nlohmann::json&) { return ok(stranger.request("req-2", {{"credential", "github"}})); };
  EXPECT_THROW(transport_->request("req-2"), RequestError);
}

// HeldSleeper never ends a sleep until the test lets every sleep go, and
// tells how many have begun: a nap on it ends only by a poke.
// HeldSleeper holds every sleep until released; a sleep that can be
// cancelled ends as soon as it is.
class HeldSleeper : public platform::Sleeper {
 public:
  void sleep(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++begun_;
    ++asleep_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --asleep_;
    changed_.notify_all();
  }
  bool sleepUnless(std::chrono::milliseconds, platform::Cancellation& cancellation) override {
    std::unique_lock lock(mutex_);
    ++begun_;
    ++asleep_;
    changed_.notify_all();
    // The cancellation tells no one: it is looked at every few milliseconds.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return released_; })) {
      if (cancellation.cancelled()) {
        break;
      }
    }
    --asleep_;
    changed_.notify_all();
    return released_;
  }
  void awaitBegun(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  // awaitAsleep waits, a while at most, until no more than `count` sleeps are under way.
  bool awaitAsleep(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asleep_ <= count; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t asleep_ = 0;
  bool released_ = false;
};

// A nap that a poke ends gives up its sleep. Each nap ended early used to
// leave its sleeper running, and each sleeper's end woke a later nap early,
// so on a folder whose watch pokes often the phone's looks at it grew more
// frequent with every call.
TEST_F(CloudTransportTest, ANapAPokeEndsLeavesNoSleepBehind) {
  HeldSleeper held;
  auto transport = connect(*store_, held);
  std::string id;
  route_ = [&](const nlohmann::json&) -> std::optional<nlohmann::json> {
    id = calls_.back().name.substr(5);
    return std::nullopt;
  };
  nlohmann::json answer;
  std::thread caller([&] { answer = transport->call("GET", "/v1/health"); });
  for (std::size_t naps = 1; naps <= 5; ++naps) {
    held.awaitBegun(naps);
    EXPECT_TRUE(held.awaitAsleep(1)) << "after " << naps << " naps";
    transport->poke();
  }
  held.awaitBegun(6);
  leaveReply(id, ok().dump(), phone_.publicKey().raw());
  transport->poke();
  caller.join();
  held.release();
  EXPECT_TRUE(answer["ok"]);
}

TEST_F(CloudTransportTest, APokeEndsTheNapsOfEveryWaitingCall) {
  HeldSleeper held;
  auto transport = connect(*store_, held);
  std::mutex mutex;
  std::vector<std::string> ids;
  route_ = [&](const nlohmann::json&) -> std::optional<nlohmann::json> { return std::nullopt; };
  cloud_->onWrite([&](const kit::CloudRecord& record) {
    if (record.kind == "call") {
      const std::lock_guard lock(mutex);
      ids.push_back(record.name.substr(5));
    }
  });
  nlohmann::json first;
  nlohmann::json second;
  std::thread a([&] { first = transport->call("GET", "/v1/pending"); });
  std::thread b([&] { second = transport->call("GET", "/v1/health"); });
  held.awaitBegun(2);
  {
    const std::lock_guard lock(mutex);
    for (const auto& id : ids) {
      leaveReply(id, ok({{"id", id}}).dump(), phone_.publicKey().raw());
    }
  }
  transport->poke();
  a.join();
  b.join();
  held.release();
  EXPECT_TRUE(first["ok"]);
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(0u, recordsNamed("reply-"));
}

// CloudNoticesTest adds what the computer leaves for a phone unasked: notices of
// new requests and nudges, each sealed to the phone under its per-phone name.
class CloudNoticesTest : public CloudTransportTest {
 protected:
  static constexpr const char* kEnding = "-0123abcd9";

  std::string leaveNotice(const std::string& requestID, const nlohmann::json& object,
                          std::optional<std::string> inside = std::nullopt) {
    const std::string id = requestID + kEnding;
    const std::string text = nlohmann::json{{"request_id", inside.value_or(requestID)}, {"payload", object}}.dump();
    cloud_->put(kit::CloudRecord("notify-" + id, mac_.fingerprint(), "phone", "notify",
                                 kit::CloudSeal::seal(test::bytes(text), phone_.publicKey().raw(), "notify", id).json(),
                                 2.0, 3.0));
    return "notify-" + id;
  }

  void leaveNudge(const std::string& nudgeID, const nlohmann::json& nudge) {
    const std::string id = nudgeID + kEnding;
    const std::string text = nlohmann::json{{"nudge", nudge}}.dump();
    cloud_->put(kit::CloudRecord("nudge-" + id, mac_.fingerprint(), "phone", "nudge",
                                 kit::CloudSeal::seal(test::bytes(text), phone_.publicKey().raw(), "nudge", id).json(),
                                 2.0, 3.0));
  }

  nlohmann::json signedRequest(const std::string& id) const { return mac_.request(id, {{"credential", "github"}}); }

  static std::vector<std::string> ids(const OpenRequests& open) {
    std::vector<std::string> out;
    for (const auto& request : open.rows) {
      out.push_back(request.requestID);
    }
    return out;
  }
};

TEST_F(CloudNoticesTest, NoticesAndNudgesAreKeptUntilCollectedAndTheirRecordsDeleted) {
  EXPECT_FALSE(transport_->quickRequests());
  leaveNotice("r-1", signedRequest("r-1"));
  leaveNotice("r-2", signedRequest("r-2"), "r-3");                       // its id does not match its name
  leaveNotice("r-4", MacStandIn("other").request("r-4", {{"a", "b"}}));  // signed by another computer
  leaveNudge("n-1", {{"id", "n-1"}, {"kind", "secret"}, {"expires_at", 5}});
  leaveNudge("n-2", {{"id", "n-9"}, {"kind", "secret"}});  // another id than its name's
  leaveNudge("n-3", {{"id", "n-3"}});                      // no kind

  EXPECT_TRUE(transport_->anythingNew());
  const auto quick = transport_->quickRequests();
  ASSERT_TRUE(quick);
  EXPECT_EQ(std::vector<std::string>{"r-1"}, ids(*quick));
  ASSERT_TRUE(quick->nudge);
  EXPECT_EQ("n-1", quick->nudge->id);
  EXPECT_FALSE(quick->allowances);
  EXPECT_FALSE(transport_->quickRequests());

  // What was consumed is gone from the cloud, the notice that failed its
  // checks too; what did not match its name stays.
  std::vector<std::string> left;
  for (const auto& record : cloud_->all()) {
    if (record.kind == "notify" || record.kind == "nudge") {
      left.push_back(record.name);
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"notify-r-2-0123abcd9", "nudge-n-2-0123abcd9", "nudge-n-3-0123abcd9"}), left);
}

TEST_F(CloudNoticesTest, OpenRequestsPutsTheListedFirstAndFetchesOnlyWhatNoNoticeBrought) {
  leaveNotice("r-2", signedRequest("r-2"));
  leaveNotice("r-8", signedRequest("r-8"));
  leaveNudge("n-1", {{"id", "n-1"}, {"kind", "secret"}});
  route_ = [&](const nlohmann::json& call) -> std::optional<nlohmann::json> {
    const std::string path = call["path"];
    if (path == "/v1/pending") {
      nlohmann::json rows = nlohmann::json::array();
      for (int i = 1; i <= 12; ++i) {
        rows.push_back({{"request_id", "r-" + std::to_string(i)}, {"expires_at", 1'700'000'300}});
      }
      return ok({{"pending", rows}, {"allowances", nlohmann::json::array()}});
    }
    if (path == "/v1/request/r-5") {
      return nlohmann::json{{"status", 404}, {"payload", {{"ok", false}, {"error", "gone"}}}};
    }
    return ok(signedRequest(path.substr(std::string("/v1/request/").size())));
  };
  const OpenRequests open = transport_->openRequests();
  EXPECT_EQ((std::vector<std::string>{"r-1", "r-2", "r-3", "r-4", "r-6", "r-7", "r-8", "r-9", "r-10"}), ids(open));
  std::size_t fetches = 0;
  for (const auto& call : inner_) {
    fetches += call["path"].get<std::string>().starts_with("/v1/request/") ? 1 : 0;
  }
  EXPECT_EQ(8u, fetches);  // ten rows, two of them brought by notices
  ASSERT_TRUE(open.nudge);
  EXPECT_EQ("n-1", open.nudge->id);
  ASSERT_TRUE(open.allowances);
  EXPECT_FALSE(transport_->anythingNew());
}

TEST_F(CloudNoticesTest, ANoticeTakenBackByTheMacIsDropped) {
  leaveNotice("r-1", signedRequest("r-1"));
  leaveNotice("r-2", signedRequest("r-2"));
  EXPECT_TRUE(transport_->anythingNew());
  cloud_->remove({"notify-r-1-0123abcd9x"});  // no such record: nothing reported
  cloud_->put(kit::CloudRecord("notify-r-1-other", "x", "phone", "notify", "{}", 1.0, 2.0));
  cloud_->remove({"notify-r-1-other"});
  const auto quick = transport_->quickRequests();
  ASSERT_TRUE(quick);
  EXPECT_EQ(std::vector<std::string>{"r-2"}, ids(*quick));
}

TEST_F(CloudNoticesTest, ANoticeReadByNameIsConsumedAtOnce) {
  const std::string name = leaveNotice("r-1", signedRequest("r-1"));
  const auto request = transport_->notifiedRequest(name);
  ASSERT_TRUE(request);
  EXPECT_EQ("r-1", request->requestID);
  EXPECT_FALSE(cloud_->record(name));
  EXPECT_FALSE(transport_->notifiedRequest(name));
  EXPECT_FALSE(transport_->anythingNew());  // it never went to the kept notices
  EXPECT_FALSE(transport_->notifiedRequest("notify-nothing-0123abcd9"));
}

TEST_F(CloudNoticesTest, NextRequestNapsUntilANoticeComesOrTimeIsUp) {
  EXPECT_FALSE(transport_->nextRequest(0));
  EXPECT_TRUE(sleeper_.waits().empty());
  EXPECT_FALSE(transport_->nextRequest(3));
  EXPECT_EQ(3u, sleeper_.waits().size());

  leaveNotice("r-1", signedRequest("r-1"));
  const auto request = transport_->nextRequest(3);
  ASSERT_TRUE(request);
  EXPECT_EQ("r-1", request->requestID);
  EXPECT_EQ(3u, sleeper_.waits().size());
}

}  // namespace
}  // namespace vellacort::phone
