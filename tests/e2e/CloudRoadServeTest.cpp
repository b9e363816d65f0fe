// The cloud road between two processes: the serving program on a temporary
// home with a directory cloud, and a phone made of the kit that pairs once
// on the LAN and from then on reaches the computer only through call and reply
// records in that shared directory, as a phone away from home does. Every
// wait is on something the service shows (its journal, its status, a
// reply), bounded, never a fixed pause.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "kit/CKCloudStore.hpp"
#include "kit/Cloud.hpp"
#include "kit/CloudSubscription.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/Graphemes.hpp"
#include "phone/CloudTransport.hpp"
#include "platform/DirCloudDeadline.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudPushes.hpp"
#include "platform/DirCloudStore.hpp"
#include "service/base/Journal.hpp"
#include "support/AllStopped.hpp"
#include "support/FolderSync.hpp"
#include "support/HeldFolder.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/LineClient.hpp"
#include "support/MountSpace.hpp"
#include "support/OutsideWatch.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::sentenceOf;

constexpr const char* kCloudHost = "api.example.test";
constexpr const char* kCloudToken = "ghp_cloud_0123456789";
const std::string kCloudAnswer = R"({"login":"octo"})";
// kPatience bounds every wait on a step the service takes at once (its
// first pass, a pass a push pokes, a pass within a short nap, a record the
// putter leaves): far longer than any such step takes on a loaded machine,
// so reaching it means the step is not coming.
constexpr std::chrono::seconds kPatience{20};
// kPastALongNap bounds a wait on what the road finds only at its next
// pass when nothing pokes it: one long nap, then kPatience for the pass.
constexpr auto kPastALongNap = service::CloudRoad::kLongNap + kPatience;
// kHeardWithin bounds a call whose record the service hears, or looks for
// every two seconds: far less than a long nap, which it would wait for
// otherwise (and the phone's own wait for a reply).
constexpr double kHeardWithin = 10.0;
// kLookEvery is how often a wait looks at the journal again.
constexpr std::chrono::milliseconds kLookEvery{10};

// bytes is what `file` holds, empty when it is not there.
std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CloudRoadServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Child({testing::serviceBinary(), "init", "--quiet"}, environment()).finish());
    json config = json::parse(std::ifstream(home_ / "config.json"));
    // The system picks the port as the service binds; the pairing link names it.
    config["listen"] = json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    config["cloud"]["enabled"] = true;
    std::ofstream(home_ / "config.json", std::ios::trunc) << config.dump(2);
  }

  // environment names the home and, unless `withCloud` is false, the
  // shared cloud directory.
  std::map<std::string, std::string> environment(bool withCloud = true) const {
    return {{"VELLACORT_HOME", home_.string()},
            {platform::DirCloudStore::kEnvironmentKey, withCloud ? cloud_.string() : ""}};
  }

  // serve starts the serving program and waits for its banner; with an
  // upstream, its brokered calls go to that stand-in.
  // `wrapper` runs it (a program that execs the rest of its arguments).
  void serve(const testing::HttpsStandIn* upstream = nullptr, bool withCloud = true,
             const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = {testing::serviceBinary(), "serve"};
    if (upstream != nullptr) {
      argv = {testing::vserveBinary(), upstream->caFile(), upstream->connectTo(kCloudHost), "serve"};
    }
    argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
    serving_ = std::make_unique<Child>(argv, environment(withCloud));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "serve did not start";
    }
  }

  void stop() {
    serving_->signal(SIGTERM);
    EXPECT_EQ(0, serving_->finish());
  }

  // journaled gives the journal lines that hold `text`, without their times.
  std::vector<std::string> journaled(const std::string& text) const {
    std::ifstream in(home_ / "journal.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) {
        out.push_back(line.size() > 20 ? line.substr(20) : line);
      }
    }
    return out;
  }

  // eventually waits until `done` holds, looking again every kLookEvery;
  // false when it did not hold within `patience`.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(kLookEvery);
    }
    return true;
  }

  // awaitJournal waits until `count` journal lines hold `text`, for at most
  // `patience`.
  bool awaitJournal(const std::string& text, std::size_t count = 1,
                    std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) const {
    return eventually([&] { return journaled(text).size() >= count; }, patience);
  }

  // cloudStatus is the cloud entry of `vellacort-service status --json`.
  json cloudStatus() const {
    Child child({testing::serviceBinary(), "status", "--json"}, environment());
    const std::string out = child.rest();
    EXPECT_EQ(0, child.finish()) << out;
    return json::parse(out).at("cloud");
  }

  // pairAway pairs the phone on the LAN, then gives it its road through the
  // cloud: the transport over the shared directory, with the directory's
  // pushes ending its naps. From here on the phone never uses the LAN.
  void pairAway() {
    pairThrough(home_, phone_);
    ASSERT_TRUE(awaitJournal("cloud card=published")) << "the service published no card";
    const phone::Pairing& pairing = *phone_.pairing();
    store_ = std::make_unique<kit::CKCloudStore>(std::string(kit::Cloud::container),
                                                 kit::CKCloudStore::Platform::directory(phoneCloud()));
    transport_ = phone::CloudTransport::connect(
        *store_, {pairing.deviceID, pairing.deviceSecret.copy(), pairing.daemonSPKI, pairing.daemonPQ},
        crypto::XWingPrivateKey::fromSeed(phone_.cloudKey().seed().view()));
    watchForThePhone();
    ASSERT_TRUE(awaitJournal("cloud state=up")) << "the cloud road did not come up";
  }

  // phoneCloud is the folder the phone reaches: the service's own, unless
  // a test keeps a second one in step with it.
  fs::path phoneCloud() const { return phoneCloud_.empty() ? cloud_ : phoneCloud_; }

  // watchForThePhone gives the phone the folder's pushes.
  void watchForThePhone() {
    pushes_ = std::make_unique<platform::DirCloudPushes>(
        platform::DirCloudStore(phoneCloud()),
        [transport = transport_.get()](const platform::CloudPush&) { transport->poke(); });
  }

  // askOpenOnThePhone asks the phone, on a thread of its own, how many
  // requests it finds open, for a test that does something meanwhile.
  std::future<std::string> askOpenOnThePhone() {
    return std::async(std::launch::async, [this]() -> std::string {
      try {
        return std::to_string(transport_->openRequests().rows.size()) + " open";
      } catch (const std::exception& error) {
        return error.what();
      }
    });
  }

  // openOnThePhone is how many requests the phone finds open, asked through
  // the cloud; its own bounded waits answer, or say why they did not.
  std::string openOnThePhone() {
    auto asked = askOpenOnThePhone();
    if (asked.wait_for(kPatience * 3) != std::future_status::ready) {
      return "no answer";  // the phone's own waits are far shorter
    }
    return asked.get();
  }

  // holdStill stops the service (SIGSTOP; the test sends SIGCONT), but
  // never in the middle of a pass: stopped holding the folder's lock, it
  // would keep the phone from putting anything at all.
  void holdStill() {
    const int lock = ::open((cloud_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    bool stoppedFree = false;
    for (int tries = 0; tries < 200 && !stoppedFree; ++tries) {
      serving_->signal(SIGSTOP);
      // A thread still running after the signal was sent could take the
      // lock between this look and its stop.
      if (!eventually([&] { return testing::allStopped(serving_->pid()); }, kPatience)) {
        ::close(lock);
        FAIL() << "the service did not stop";
      }
      stoppedFree = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
      if (stoppedFree) {
        ::flock(lock, LOCK_UN);
      } else {
        serving_->signal(SIGCONT);
        std::this_thread::sleep_for(kLookEvery);
      }
    }
    ::close(lock);
    ASSERT_TRUE(stoppedFree) << "the service was never stopped outside a pass";
  }

  // notThere is the status's sentence for the cloud folder gone.
  std::string notThere() const {
    return "the cloud folder " + cloud_.string() + platform::DirCloudFolder::kNotThereTail;
  }

  // clipped is `text` as the journal keeps a value.
  static std::string clipped(const std::string& text) {
    return kit::Graphemes::clip(text, service::Journal::kMaxValueCharacters);
  }

  // awaitStatus waits until the cloud status's `key` is `value`.
  bool awaitStatus(const std::string& key, const json& value,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) const {
    return eventually([&] { return cloudStatus().value(key, json()) == value; }, patience);
  }

  // pictured is, for a failure to show, what the service journaled of the
  // cloud and what each folder held: the counter, each record's number and
  // the deletions.
  std::string pictured() const {
    std::ostringstream out;
    out << "the service's journal of the cloud:";
    for (const auto& line : journaled("cloud")) {
      out << "\n  " << line;
    }
    for (const fs::path& side : {cloud_, phoneCloud()}) {
      std::string seq = bytes(side / "seq");
      seq.erase(std::find(seq.begin(), seq.end(), '\n'), seq.end());
      out << "\n" << side.filename().string() << ": seq " << seq;
      const fs::path zone = side / "zones" / "76656c6c61636f7274";
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(zone / "records", error)) {
        const std::string record = bytes(entry.path());
        const auto seq = record.find("\"seq\"");
        out << "\n  " << entry.path().filename().string().substr(0, 24) << " "
            << (seq == std::string::npos ? record.substr(0, 40) : record.substr(seq, 16));
      }
      out << "\n  deleted.log: " << bytes(zone / "deleted.log");
    }
    return out.str();
  }

  // raise raises a request the phone will find open, through an agent
  // that stays for the test (its requests are withdrawn when it goes).
  void raise() {
    agent_ = std::make_unique<testing::LineClient>(home_ / "vellacort.sock");
    ASSERT_TRUE(agent_->connected());
    ASSERT_EQ("agent", agent_->call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
    ASSERT_EQ(true,
              agent_->call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  }

  // timedHealth is one call of the phone that waits on nothing else (the
  // road naps long around it) and how long it took, or why it failed.
  std::pair<std::string, double> timedHealth() {
    const auto began = std::chrono::steady_clock::now();
    std::string said = "answered";
    try {
      (void)transport_->addresses();
    } catch (const std::exception& error) {
      said = error.what();
    }
    return {said, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
  }

  // secret is a bearer secret pinned to the upstream's host, as the phone
  // announces it.
  static phone::SecretAnnouncement secret(const std::string& name) {
    return {name, "bearer", {kCloudHost}, {}, std::nullopt, std::nullopt, std::nullopt};
  }

  // approve signs `request` on the phone and approves it through the cloud,
  // with `token` sealed for it as its credential.
  void approve(const phone::VellacortRequest& request, const std::string& token) {
    const crypto::Bytes binding = request.binding();
    const crypto::Bytes signature = phone_.signer().signature(binding);
    const crypto::Bytes pqSignature = phone_.signer().pqSignature(binding);
    const phone::CredentialOffer offer = phone::CredentialOffer::forRequest(
        request, request.credentialName().value_or(""), "bearer", crypto::SecureBytes::fromText(token));
    transport_->approve(request, signature, std::span<const std::uint8_t>(pqSignature), &offer,
                        platform::Clock::system().now(), phone::DrawnFrom::cloud);
  }

  testing::TempDir dir_;
  const fs::path home_ = dir_.path() / "home";
  fs::path cloud_ = dir_.path() / "cloud";  // a test may name another before it serves
  fs::path phoneCloud_;                     // the phone's own folder, kept in step with cloud_ by a sync program
  std::unique_ptr<Child> serving_;          // ends before its home is removed
  std::unique_ptr<testing::LineClient> agent_;
  KitPhone phone_;
  std::unique_ptr<kit::CKCloudStore> store_;
  std::unique_ptr<phone::CloudTransport> transport_;
  std::unique_ptr<platform::DirCloudPushes> pushes_;  // last, so no push reaches a transport gone
};

TEST_F(CloudRoadServeTest, ThePhoneAwayAnnouncesFetchesApprovesAndDeniesAndTheAgentsCallGoesOut) {
  testing::HttpsStandIn upstream({kCloudHost});
  upstream.setHandler([](const testing::HttpsStandIn::Request&) {
    return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, kCloudAnswer);
  });
  ASSERT_NO_FATAL_FAILURE(serve(&upstream));
  ASSERT_NO_FATAL_FAILURE(pairAway());

  EXPECT_EQ((std::vector<std::string>{"github"}), transport_->announce({secret("github")}, 1));

  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  const json asked = agent.call(
      {{"op", "proxy.request"},
       {"request", {{"secret", "github"}, {"method", "GET"}, {"url", std::string("https://") + kCloudHost + "/user"}}},
       {"reason", "read the profile"}});
  ASSERT_EQ(true, asked["ok"]) << asked.dump();
  EXPECT_EQ(true, asked["push"]);
  const json bare = agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}});
  ASSERT_EQ(true, bare["ok"]) << bare.dump();

  // The phone lists what waits, then fetches the brokered call to show it.
  const phone::OpenRequests open = transport_->openRequests();
  std::vector<std::string> listed;
  for (const auto& row : open.rows) {
    listed.push_back(row.requestID);
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> raised = {asked["request_id"], bare["request_id"]};
  std::sort(raised.begin(), raised.end());
  EXPECT_EQ(raised, listed);
  const phone::VellacortRequest call = transport_->request(asked["request_id"].get<std::string>());
  EXPECT_EQ("github", call.credentialName());
  EXPECT_EQ(kCloudHost, call.named.at("host"));

  approve(call, kCloudToken);
  transport_->deny(bare["request_id"].get<std::string>(), platform::Clock::system().now(), phone::DrawnFrom::cloud);

  EXPECT_EQ("approved", agent.call({{"op", "poll"}, {"id", asked["request_id"]}, {"wait", 5}})["state"]);
  const json performed = agent.call({{"op", "proxy.perform"}, {"id", asked["request_id"]}});
  EXPECT_EQ(200, performed["status"]) << performed.dump();
  EXPECT_EQ(kCloudAnswer, performed["body"]);
  const auto received = upstream.requests();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("/user", received[0].target);
  std::vector<std::string> authorizations;
  for (const auto& [name, value] : received[0].headers) {
    if (name == "Authorization" || name == "authorization") {
      authorizations.push_back(value);
    }
  }
  EXPECT_EQ((std::vector<std::string>{std::string("Bearer ") + kCloudToken}), authorizations);
  EXPECT_EQ("denied", agent.call({{"op", "poll"}, {"id", bare["request_id"]}})["state"]);

  // Every call of the phone came by the cloud road, and no credential
  // reached the journal.
  for (const char* route : {"POST /v1/secrets", "GET /v1/pending", "POST /v1/approve", "POST /v1/deny"}) {
    SCOPED_TRACE(route);
    EXPECT_EQ(1u, journaled(std::string("cloud call=") + route + " device=phone-a status=200").size());
  }
  EXPECT_TRUE(journaled(kCloudToken).empty());
  stop();
}

TEST_F(CloudRoadServeTest, ANudgeIsLeftForThePhoneAwayAndItsAcknowledgementComesBackByTheCloud) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const json raised = admin(home_, {"nudge.raise", "kind=secret"});
  ASSERT_EQ(true, raised["ok"]) << raised.dump();
  EXPECT_EQ(true, raised["push"]);
  const std::string id = raised["id"];
  ASSERT_TRUE(awaitJournal("cloud nudge=" + id + " record=nudge-" + id + "-"));

  // A push may be draining the record into the phone just then.
  ASSERT_TRUE(eventually([&] { return transport_->anythingNew(); }));
  const auto waiting = transport_->quickRequests();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(waiting->nudge);
  EXPECT_EQ(id, waiting->nudge->id);
  EXPECT_EQ(phone::Nudge::secret, waiting->nudge->kind);
  EXPECT_TRUE(waiting->rows.empty());
  transport_->nudgeSeen(id);
  EXPECT_EQ(1u, journaled("cloud call=POST /v1/nudge/seen device=phone-a status=200").size());
  EXPECT_FALSE(transport_->openRequests().nudge);
  stop();
}

// A phone connection that read the card before the service restarted
// reads the new run's card before it seals its next call: that call is
// answered, none is refused for its seal.
TEST_F(CloudRoadServeTest, ARestartedMacIsReachedAgainOnceThePhoneReadsItsNewCard) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  EXPECT_EQ((std::vector<std::string>{"github"}), transport_->announce({secret("github")}, 1));
  const crypto::Bytes before = transport_->card().key;

  stop();
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud card=published", 2));

  EXPECT_EQ((std::vector<std::string>{"stripe"}), transport_->announce({secret("github"), secret("stripe")}, 2));
  EXPECT_NE(before, transport_->card().key);
  EXPECT_TRUE(journaled("why=seal").empty());
  stop();
}

TEST_F(CloudRoadServeTest, AHeldLockIsJournaledOnceAndTheRoadComesBackWhenItIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const json up = {{"enabled", true}, {"connected", true}, {"container", kit::Cloud::container},
                   {"error", ""},     {"watch", ""},       {"folder", cloud_.string()}};
  EXPECT_EQ(up, cloudStatus());

  // A request waits on the phone, so the loop looks again within seconds.
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  EXPECT_EQ(1u, transport_->openRequests().rows.size());

  // Another program takes the folder's lock and keeps it.
  const int holder = ::open((cloud_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  const std::string sentence = platform::DirCloudStore::kLockHeld;
  const std::string said = "cloud state=down why=";
  ASSERT_TRUE(awaitJournal(said));
  const std::string why = journaled(said).at(0).substr(said.size());
  // The loop's look for changes, or the deletion of a call it had just
  // answered, meets the held lock; either says so in the directory's words.
  EXPECT_EQ(sentence, why);
  const json down = {{"enabled", true}, {"connected", false}, {"container", kit::Cloud::container},
                     {"error", why},    {"watch", ""},        {"folder", cloud_.string()}};
  EXPECT_EQ(down, cloudStatus());

  // The lock is let go; the phone's next call pokes the loop.
  ::close(holder);
  EXPECT_EQ(1u, transport_->openRequests().rows.size());
  ASSERT_TRUE(awaitJournal("cloud state=up", 2));
  EXPECT_EQ((std::vector<std::string>{said + why}), journaled("cloud state=down"));
  EXPECT_EQ(up, cloudStatus());
  stop();
}

// A fifo planted at a record's name holds nothing: the road stays up and
// serves, and the service still ends when told to. What one pass sets
// aside is journaled as one line with its count, however many entries.
TEST_F(CloudRoadServeTest, AFifoPlantedInTheFolderHoldsNeitherTheRoadNorTheEnd) {
  // Planted before the service first looks (the phone's own store would
  // otherwise set them aside first).
  const fs::path records = cloud_ / "zones" / "76656c6c61636f7274" / "records";
  fs::create_directories(records);
  ASSERT_EQ(0, ::mkfifo((records / "6669666f").c_str(), 0600));
  for (int i = 10; i < 40; ++i) {
    // "junk-10" to "junk-39" in hex: each digit d is "3d".
    const std::string digits = std::to_string(i);
    const fs::path junk = records / ("6a756e6b2d3" + digits.substr(0, 1) + "3" + digits.substr(1));
    std::ofstream(junk) << "junk";
    // Planted an hour ago: a file still being written is left to its writer.
    fs::last_write_time(junk, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud aside=31 first="));
  EXPECT_EQ(fs::file_type::fifo, fs::symlink_status(records / "6669666f~").type());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  EXPECT_EQ(1u, transport_->openRequests().rows.size());
  EXPECT_EQ(true, cloudStatus().at("connected"));
  EXPECT_EQ(1u, journaled(" skipped=").size());
  stop();
}

// What stands at the folder's own files is mended once, each in one
// journal line, and the road serves with no error: a fifo at the deletion
// log is set aside and the log started afresh, a counter that holds no
// number is counted afresh.
TEST_F(CloudRoadServeTest, WhatStandsAtTheFoldersOwnFilesIsMendedOnceAndTheRoadServes) {
  {
    platform::DirCloudStore planter(cloud_);
    planter.saveZone("vellacort");
    planter.modifyRecords("vellacort", {{"Envelope", "old", {}}}, {"old"});
  }
  const fs::path log = cloud_ / "zones" / "76656c6c61636f7274" / "deleted.log";
  fs::remove(log);
  ASSERT_EQ(0, ::mkfifo(log.c_str(), 0600));
  std::ofstream(cloud_ / "seq", std::ios::trunc) << "junk\n";
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud aside=true repaired=zones/76656c6c61636f7274/deleted.log why="));
  ASSERT_TRUE(awaitJournal("cloud aside=false repaired=seq why="));
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  EXPECT_EQ(1u, transport_->openRequests().rows.size());
  const json up = {{"enabled", true}, {"connected", true}, {"container", kit::Cloud::container},
                   {"error", ""},     {"watch", ""},       {"folder", cloud_.string()}};
  EXPECT_EQ(up, cloudStatus());
  EXPECT_EQ(2u, journaled(" repaired=").size());
  EXPECT_EQ(fs::file_type::fifo, fs::symlink_status(log.string() + "~").type());
  stop();
}

// With the counter and the zone's deletion log lost, numbers handed out
// before may come again: the phone's next call takes a low one, and many
// records of another writer follow before the service looks. The road
// stays up and the call is answered.
TEST_F(CloudRoadServeTest, ACallAfterTheCounterAndTheDeletionLogWereLostIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  // Another writer's records come and go, so the deletion log holds many
  // of the numbers below the service's token.
  platform::DirCloudStore other(cloud_, "another writer");
  std::vector<platform::CloudDatabaseRecord> many;
  std::vector<std::string> manyNames;
  for (int i = 0; i < 40; ++i) {
    manyNames.push_back("elsewhere-" + std::to_string(i));
    many.push_back({"Envelope",
                    manyNames.back(),
                    {{"pair", "elsewhere"}, {"to", "nobody"}, {"kind", "note"}, {"body", "{}"}, {"at", 1.0}}});
  }
  other.modifyRecords("vellacort", many, {});
  other.modifyRecords("vellacort", {}, manyNames);
  ASSERT_EQ(1u, transport_->openRequests().rows.size());
  const fs::path zone = cloud_ / "zones" / "76656c6c61636f7274";
  ASSERT_TRUE(fs::exists(zone / "deleted.log"));
  const auto names = [&] {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(zone / "records", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789abcdef") == std::string::npos) {
        out.insert(name);
      }
    }
    return out;
  };
  // The service holds still while the folder is damaged and written.
  ASSERT_NO_FATAL_FAILURE(holdStill());
  fs::remove(cloud_ / "seq");
  fs::remove(zone / "deleted.log");
  const auto before = names();
  auto asked = askOpenOnThePhone();
  // The phone counts the folder afresh before it numbers its call, which a
  // sanitized build on a busy machine may take longer than a short step.
  const bool put = eventually(
      [&] {
        const auto now = names();
        return std::any_of(now.begin(), now.end(), [&](const std::string& name) { return before.count(name) == 0; });
      },
      kPastALongNap);
  if (put) {
    other.modifyRecords("vellacort", many, {});
  }
  serving_->signal(SIGCONT);
  ASSERT_TRUE(put) << "the phone's call was never put";
  ASSERT_EQ(std::future_status::ready, asked.wait_for(kPatience * 3));
  EXPECT_EQ("1 open", asked.get());
  stop();
}

// A sync program restores an older copy of the counter, one number back.
// The service's watch meets it at once: the folder is counted afresh in
// one journal line, a new incarnation, and the phone's next call is
// performed. The phone's own watch is off meanwhile, so that the service
// is the one to meet it.
TEST_F(CloudRoadServeTest, ACounterTurnedBackIsCountedAfreshOnceAndThePhonesNextCallIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  ASSERT_EQ("1 open", openOnThePhone());
  pushes_.reset();
  // Read and turned back under the folder's lock, so no write falls between.
  const int lock = ::open((cloud_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(0, ::flock(lock, LOCK_EX));
  std::uint64_t counter = 0;
  std::ifstream(cloud_ / "seq") >> counter;
  ASSERT_GT(counter, 1u);
  std::ofstream(cloud_ / "seq.restored", std::ios::trunc) << counter - 1 << "\n";
  fs::rename(cloud_ / "seq.restored", cloud_ / "seq");
  ::close(lock);
  ASSERT_TRUE(awaitJournal("repaired=seq why=it stood at " + std::to_string(counter - 1)))
      << "the counter turned back was never counted afresh";
  watchForThePhone();
  EXPECT_EQ("1 open", openOnThePhone());
  EXPECT_EQ(1u, journaled(" repaired=").size());
  std::uint64_t after = 0;
  std::ifstream(cloud_ / "seq") >> after;
  EXPECT_GT(after, counter);
  stop();
}

// A record of another pair planted at 2^63 - 1, the last number a writer
// hands out, never brings the counter near its end: counted afresh, the
// folder takes only numbers with room after them and numbers the planted
// record afresh, so the phone's calls go on being answered, the counter
// stays far below 2^62, and nothing is set aside, also once the counter is
// removed (as the sentence at its end advises) and counted afresh again.
TEST_F(CloudRoadServeTest, ARecordPlantedAtTheLastNumberNeverBringsTheCounterToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  ASSERT_EQ("1 open", openOnThePhone());
  const fs::path records = cloud_ / "zones" / "76656c6c61636f7274" / "records";
  const json planted = {{"created", 9223372036854775807u},
                        {"origin", "elsewhere:1"},
                        {"seq", 9223372036854775807u},
                        {"type", "Envelope"},
                        {"fields",
                         {{"at", 0.0},
                          {"body", "{}"},
                          {"expires", 4e12},
                          {"kind", "notify"},
                          {"pair", "another-computer"},
                          {"to", "phone"}}}};
  std::ofstream(dir_.path() / "planted") << planted.dump();
  fs::rename(dir_.path() / "planted", records / "706c616e746564");  // "planted"
  const auto counter = [&] {
    std::uint64_t value = 0;
    std::ifstream(cloud_ / "seq") >> value;
    return value;
  };
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ("1 open", openOnThePhone()) << "call " << call;
    EXPECT_LT(counter(), std::uint64_t{1} << 62) << "call " << call;
  }
  fs::remove(cloud_ / "seq");
  EXPECT_EQ("1 open", openOnThePhone());
  EXPECT_LT(counter(), std::uint64_t{1} << 62);
  for (const auto& entry : fs::directory_iterator(records)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with("~")) << entry.path().filename() << " was set aside";
  }
  EXPECT_TRUE(fs::exists(records / "706c616e746564"));
  stop();
}

// The subscriptions' file removed, or a folder in its place (set aside in
// one journal line), the service saves its subscriptions again at once
// (its watch hears the file go and pokes the road), and the phone's call
// that follows pushes the service. With a request pending, the road would
// also pass every kShortNap.
// The phone's watch is off meanwhile, so that the service is the one to
// meet the damage.
TEST_F(CloudRoadServeTest, SubscriptionsLostFromTheFolderAreSavedAgainAtTheNextPass) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  ASSERT_EQ("1 open", openOnThePhone());
  const fs::path file = cloud_ / "subscriptions.json";
  const std::string id = kit::CloudSubscription::mac().front().id;
  // saved tells whether the service's subscriptions, and those it makes
  // for the phones, are all in the file.
  const auto saved = [&] {
    if (fs::symlink_status(file).type() != fs::file_type::regular) {
      return false;
    }
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    std::vector<kit::CloudSubscription> all = kit::CloudSubscription::mac();
    all.insert(all.end(), kit::CloudSubscription::phone().begin(), kit::CloudSubscription::phone().end());
    return std::all_of(all.begin(), all.end(), [&](const kit::CloudSubscription& subscription) {
      return text.str().find("\"" + subscription.id + "\"") != std::string::npos;
    });
  };
  ASSERT_TRUE(saved());
  pushes_.reset();
  const std::function<void()> kLosses[] = {
      [&] { fs::remove(file); },
      [&] {
        // The service may save the file again between its removal and the
        // folder's making: tried until a folder stands there.
        std::error_code ignored;
        for (int tries = 0; fs::symlink_status(file, ignored).type() != fs::file_type::directory; ++tries) {
          ASSERT_LT(tries, 1000) << "no folder could be put at " << file;
          fs::remove(file, ignored);
          fs::create_directory(file, ignored);
        }
      },
  };
  for (const auto& lose : kLosses) {
    lose();
    EXPECT_TRUE(eventually(saved)) << "the subscriptions were not saved again";
  }
  EXPECT_EQ(1u, journaled("repaired=subscriptions.json").size());
  EXPECT_EQ(fs::file_type::directory, fs::symlink_status(file.string() + "~").type());
  // A push of the phone's next call wakes the service again. The service
  // holds still meanwhile: answered at once, the call would be deleted
  // before the listener standing in for its watch looked, and a record
  // gone by then pushes nothing.
  std::vector<platform::CloudPush> heard;
  std::mutex heardMutex;
  platform::DirCloudPushes service(platform::DirCloudStore(cloud_, "a listener"), [&](const platform::CloudPush& push) {
    const std::lock_guard hold(heardMutex);
    heard.push_back(push);
  });
  watchForThePhone();
  ASSERT_NO_FATAL_FAILURE(holdStill());
  auto asked = askOpenOnThePhone();
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard hold(heardMutex);
    return std::any_of(heard.begin(), heard.end(),
                       [&](const platform::CloudPush& push) { return push.subscriptionID == id; });
  })) << "no push for the service";
  serving_->signal(SIGCONT);
  ASSERT_EQ(std::future_status::ready, asked.wait_for(kPatience * 3));
  EXPECT_EQ("1 open", asked.get());
  stop();
}

// The computer's card taken from the folder while the service serves (its
// file removed, as a sync program may, or the zone made afresh by a phone
// that met damage there first, which takes the old records with it) is
// published again at the road's next pass, said in the journal: a phone
// that reads the card anew finds it and is answered, and the status says
// connected. While a request waits, the road passes every kShortNap.
TEST_F(CloudRoadServeTest, ACardTakenFromTheFolderIsPublishedAgainAndAPhoneReadingItAnewIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  ASSERT_EQ("1 open", openOnThePhone());
  const phone::Pairing& pairing = *phone_.pairing();
  const fs::path zone = cloud_ / "zones" / "76656c6c61636f7274";
  const fs::path card = zone / "records" /
                        platform::DirCloudLayout::hexOf(
                            kit::Cloud::name(kit::Cloud::Kind::card, kit::Fingerprint::of(pairing.daemonSPKI)));
  ASSERT_EQ(fs::file_type::regular, fs::symlink_status(card).type());
  // readAnew gives the phone a new road that reads the card first, as a
  // phone starting afresh does; it says why when there is no card to read.
  const auto readAnew = [&]() -> std::string {
    pushes_.reset();
    transport_.reset();
    store_ = std::make_unique<kit::CKCloudStore>(std::string(kit::Cloud::container),
                                                 kit::CKCloudStore::Platform::directory(cloud_));
    try {
      transport_ = phone::CloudTransport::connect(
          *store_, {pairing.deviceID, pairing.deviceSecret.copy(), pairing.daemonSPKI, pairing.daemonPQ},
          crypto::XWingPrivateKey::fromSeed(phone_.cloudKey().seed().view()));
    } catch (const std::exception& error) {
      return error.what();
    }
    watchForThePhone();
    return "";
  };
  struct Case {
    const char* what;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"its file removed", [&] { fs::remove(card); }},
      {"the zone made afresh by the phone",
       [&] {
         // The service may still be deleting the last call just then: a
         // file it writes meanwhile is removed on the next try.
         ASSERT_TRUE(eventually([&] {
           std::error_code failed;
           fs::remove_all(zone, failed);
           return !failed && !fs::exists(zone);
         }));
         kit::CKCloudStore(std::string(kit::Cloud::container), kit::CKCloudStore::Platform::directory(cloud_))
             .ready(kit::CloudSubscription::phone());
       }},
  };
  std::size_t published = journaled("cloud card=published").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.lose();
    ++published;
    ASSERT_TRUE(awaitJournal("cloud card=published", published, kPastALongNap)) << "the card was not published again";
    EXPECT_EQ("", readAnew());
    EXPECT_EQ("1 open", openOnThePhone());
    EXPECT_TRUE(eventually([&] { return cloudStatus().at("connected") == true; }));
  }
  EXPECT_FALSE(
      journaled("cloud card=published pair=" + kit::Fingerprint::of(pairing.daemonSPKI) + " why=it was gone").empty());
  stop();
}

// A file planted where the zone's records folder belongs is set aside in
// one journal line; the road makes the zone afresh, publishes its card
// again and serves the phone, and the status names no system error.
TEST_F(CloudRoadServeTest, ARecordsFolderReplacedByAFileIsSetAsideAndTheRoadComesBack) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const fs::path records = cloud_ / "zones" / "76656c6c61636f7274" / "records";
  fs::remove_all(records);
  std::ofstream(records) << "not a folder";
  // Nothing pushes for a folder replaced by a file, so the road would find
  // it only at its next pass, up to a long nap later. The phone gives its
  // cloud key again on the LAN, a change of phones that ends the nap under
  // way; a pass busy just then misses that wake, so the wait still covers
  // the long nap.
  phone_.road().registerCloudKey(phone_.cloudKey().publicKey().raw());
  ASSERT_TRUE(awaitJournal("cloud aside=true repaired=zones/76656c6c61636f7274/records why=", 1, kPastALongNap));
  // The pass that set the folder aside found the zone unmade: the next one,
  // after the first back-off, makes it again and publishes the card.
  ASSERT_TRUE(awaitJournal("cloud card=published", 2)) << "the card was not published again";
  ASSERT_EQ(2u, journaled("cloud card=published").size());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  std::size_t open = 0;
  EXPECT_TRUE(eventually([&] {
    try {
      open = transport_->openRequests().rows.size();
    } catch (const std::exception&) {
      open = 0;
    }
    return open == 1;
  }));
  EXPECT_TRUE(eventually([&] { return cloudStatus().at("connected") == true; }));
  EXPECT_EQ("", cloudStatus().at("error"));
  EXPECT_EQ(1u, journaled(" repaired=").size());
  EXPECT_EQ(fs::file_type::regular, fs::symlink_status(records.string() + "~").type());
  stop();
}

// Links planted at the service's own names, leading to folders outside
// that look like its own, never lead it outside the cloud folder: `zones`
// (with a junk counter, so the service counts afresh) before it first
// looks, then another zone's folder with the counter lost while it serves.
// Nothing outside is read or changed, the links are set aside or passed
// over, and the phone's calls are answered.
TEST_F(CloudRoadServeTest, LinksAtTheServicesOwnNamesNeverLeadItOutsideTheFolder) {
  const std::string kAnyZone = "616e797a6f6e65";  // "anyzone"
  const fs::path outside = dir_.path() / "outside";
  for (const fs::path& zone : {outside / "zones" / kAnyZone, outside / "another"}) {
    fs::create_directories(zone / "records");
    std::ofstream(zone / "records" / "6162") << R"({"junk":true})";
    std::ofstream(zone / "epoch") << "outside\n";
    std::ofstream(zone / "deleted.log") << "7 6163\n";
  }
  std::ofstream(outside / "file") << "5\n";
  fs::create_directories(cloud_);
  fs::create_directory_symlink(outside / "zones", cloud_ / "zones");
  fs::create_symlink(outside / "file", cloud_ / "subscriptions.json");
  std::ofstream(cloud_ / "seq") << "junk\n";
  testing::OutsideWatch watch(outside);

  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud aside=true repaired=zones why="));
  ASSERT_NO_FATAL_FAILURE(pairAway());
  EXPECT_EQ(fs::file_type::symlink, fs::symlink_status(cloud_ / "zones~").type());
  EXPECT_EQ(fs::file_type::directory, fs::symlink_status(cloud_ / "zones").type());
  EXPECT_EQ(fs::file_type::symlink, fs::symlink_status(cloud_ / "subscriptions.json~").type());
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  ASSERT_EQ(true, agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}})["ok"]);
  EXPECT_EQ(1u, transport_->openRequests().rows.size());

  // While a request waits the road passes every short nap. The phone's
  // own watch is let go, so that the service alone meets what is planted.
  pushes_.reset();
  fs::create_directory_symlink(outside / "another", cloud_ / "zones" / kAnyZone);
  fs::remove(cloud_ / "seq");
  ASSERT_TRUE(eventually([&] { return fs::exists(cloud_ / "seq"); }, kPastALongNap))
      << "the service never counted afresh";
  pushes_ = std::make_unique<platform::DirCloudPushes>(
      platform::DirCloudStore(cloud_),
      [transport = transport_.get()](const platform::CloudPush&) { transport->poke(); });
  EXPECT_EQ(1u, transport_->openRequests().rows.size());
  EXPECT_TRUE(eventually([&] { return cloudStatus().at("connected") == true; }));

  EXPECT_EQ("", watch.heard());
  EXPECT_TRUE(watch.unchanged());
  stop();
}

// The cloud folder moved away while the service serves is never made
// again in its place: the status says it is not there, in one journal
// line, the phone's calls fail without making it either, and the folder
// moved back is used as it is (not nested in a new one), the road up again
// by itself and the phone answered.
TEST_F(CloudRoadServeTest, AFolderMovedAwayIsNeverMadeAgainAndTheRoadComesBackWithIt) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  ASSERT_NO_FATAL_FAILURE(raise());
  ASSERT_EQ("1 open", openOnThePhone());
  const fs::path moved = dir_.path() / "moved";
  fs::rename(cloud_, moved);
  ASSERT_TRUE(awaitStatus("error", notThere(), kPastALongNap)) << cloudStatus().dump();
  EXPECT_EQ(false, cloudStatus().at("connected"));
  EXPECT_FALSE(fs::exists(cloud_));
  EXPECT_EQ(notThere(), openOnThePhone());
  EXPECT_FALSE(fs::exists(cloud_));
  EXPECT_EQ((std::vector<std::string>{"cloud state=down why=" + clipped(notThere())}), journaled("cloud state=down"));

  fs::rename(moved, cloud_);
  EXPECT_EQ("1 open", openOnThePhone());
  EXPECT_TRUE(awaitStatus("connected", true));
  const auto [said, seconds] = timedHealth();
  EXPECT_EQ("answered", said);
  std::cout << "[ figures  ] a call once the folder moved away was back: " << seconds << " s\n";
  EXPECT_EQ("", cloudStatus().at("error"));
  EXPECT_FALSE(fs::exists(cloud_ / "moved"));
  EXPECT_EQ(1u, journaled("cloud state=down").size());
  stop();
}

// A cloud folder whose parent is not there (a drive not mounted yet) is
// not made, nor is its parent: the status says so. Once the parent is
// there the folder is made, the first time only: moved away after, and the
// service started again, it is never made again.
TEST_F(CloudRoadServeTest, AFolderIsMadeOnlyInAParentThatIsThereAndOnlyTheFirstTime) {
  const fs::path drive = dir_.path() / "drive";
  cloud_ = drive / "cloud";
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::string unmade =
      "the cloud folder " + cloud_.string() + " cannot be made: its parent folder is not there — a drive not mounted?";
  ASSERT_TRUE(awaitJournal("cloud state=down why=" + clipped(unmade)));
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_EQ(unmade, cloudStatus().at("error"));
  fs::create_directory(drive);
  ASSERT_TRUE(awaitJournal("cloud state=up"));
  EXPECT_TRUE(fs::is_directory(cloud_));
  stop();

  const fs::path moved = dir_.path() / "moved";
  fs::rename(cloud_, moved);
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitStatus("error", notThere()));
  EXPECT_FALSE(fs::exists(cloud_));
  stop();
  EXPECT_FALSE(fs::exists(cloud_));

  fs::rename(moved, cloud_);
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  ASSERT_NO_FATAL_FAILURE(raise());
  EXPECT_EQ("1 open", openOnThePhone());
  stop();
}

// A cloud folder missing at start is made by a new home only. A home an
// earlier run used (a journal kept, a phone paired) that has no memory of
// its folders was set up by a release that kept none: its folder is
// taken as known, so nothing is made where a drive may not be mounted yet,
// and the status says it is not there; made by hand, it is used and
// remembered. A home that remembers the folder never makes it either.
// Nor does such a home fill a folder that stands there at start holding
// none of the cloud's files: it is the bare mount point of a drive not
// mounted yet, where what it wrote would keep the drive from mounting.
// The status says it is empty; once the drive is mounted there the road
// comes up, the phone is answered, and the folder is remembered as a
// mount point.
TEST_F(CloudRoadServeTest, AFolderMissingAtStartIsMadeByANewHomeOnly) {
  struct Case {
    const char* home;
    bool journal;    // an earlier run's journal is there
    bool remembers;  // the home's memory of folders names the folder
    bool made;
    bool mountPoint;  // the folder is a drive's mount point, the drive not mounted at start
  };
  const Case cases[] = {
      {"new", false, false, true, false},
      {"used before its folders were remembered", true, false, false, false},
      {"remembering the folder", false, true, false, false},
      {"used before its folders were remembered, the folder a drive's bare mount point", true, false, false, true},
  };
  testing::MountSpace space;
  int row = 0;
  int filled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    for (const char* file : {"journal.log", "cloud-folders.json", "devices.json"}) {
      fs::remove(home_ / file);
    }
    const fs::path drive = dir_.path() / ("drive-" + std::to_string(row++));
    fs::create_directory(drive);
    cloud_ = drive / "cloud";
    if (c.journal) {
      std::ofstream(home_ / "journal.log") << "2026-01-05 09:12:44 started version=1\n";
    }
    if (c.remembers) {
      std::ofstream(home_ / "cloud-folders.json") << json{{"folders", {cloud_.string()}}}.dump();
    }
    if (c.mountPoint) {
      if (space.unavailable()) {
        GTEST_SKIP() << *space.unavailable();
      }
      fs::create_directory(cloud_);
      ASSERT_NO_FATAL_FAILURE(serve());
      const std::string empty = "the cloud folder " + cloud_.string() + platform::DirCloudFolder::kEmptyTail;
      EXPECT_TRUE(awaitStatus("error", empty)) << cloudStatus().dump();
      EXPECT_EQ(false, cloudStatus().at("connected"));
      EXPECT_TRUE(fs::is_empty(cloud_));
      filled += fs::is_empty(cloud_) ? 0 : 1;
      EXPECT_TRUE(awaitJournal("cloud state=down why=" + clipped(empty)));
      // The drive, with the cloud's files on it, is mounted at the folder.
      const fs::path held = dir_.path() / "held";
      ASSERT_TRUE(space.tmpfs(held));
      platform::DirCloudStore(held).saveZone("vellacort");
      ASSERT_TRUE(space.bind(held, cloud_));
      EXPECT_TRUE(awaitStatus("connected", true, kPastALongNap)) << cloudStatus().dump();
      ASSERT_NO_FATAL_FAILURE(pairAway());
      ASSERT_NO_FATAL_FAILURE(raise());
      EXPECT_EQ("1 open", openOnThePhone());
      const json memory = json::parse(bytes(home_ / "cloud-folders.json"));
      EXPECT_EQ(json::array({cloud_.string()}), memory.at("mount_points")) << memory.dump();
      std::cout << "[ figures  ] bare mount points written to: " << filled << " of 1\n";
      stop();
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(serve());
    if (c.made) {
      EXPECT_TRUE(awaitStatus("connected", true));
      EXPECT_TRUE(fs::is_directory(cloud_));
    } else {
      EXPECT_TRUE(awaitStatus("error", notThere())) << cloudStatus().dump();
      EXPECT_EQ(false, cloudStatus().at("connected"));
      EXPECT_FALSE(fs::exists(cloud_));
      fs::create_directory(cloud_);
      EXPECT_TRUE(awaitStatus("connected", true, kPastALongNap)) << cloudStatus().dump();
    }
    EXPECT_NE(std::string::npos, bytes(home_ / "cloud-folders.json").find(json(cloud_.string()).dump()));
    stop();
  }
}

// The cloud folder on a drive that is taken away (`umount -l`) is never
// stood in for on the bare mount point: the status says it is not there,
// nothing is made there, and once the drive is back the road is up and the
// phone answered, by itself.
TEST_F(CloudRoadServeTest, ADriveTakenAwayIsNeverStoodInForAndTheRoadComesBackWithIt) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  const fs::path held = dir_.path() / "held";
  const fs::path drive = dir_.path() / "drive";
  ASSERT_TRUE(space.tmpfs(held));
  ASSERT_TRUE(space.bind(held, drive));
  cloud_ = drive / "cloud";
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  ASSERT_NO_FATAL_FAILURE(raise());
  ASSERT_EQ("1 open", openOnThePhone());

  ASSERT_TRUE(space.detach(drive));
  ASSERT_TRUE(awaitStatus("error", notThere(), kPastALongNap)) << cloudStatus().dump();
  EXPECT_EQ(false, cloudStatus().at("connected"));
  EXPECT_TRUE(fs::is_empty(drive));
  EXPECT_EQ(notThere(), openOnThePhone());
  EXPECT_TRUE(fs::is_empty(drive));

  ASSERT_TRUE(space.bind(held, drive));
  EXPECT_EQ("1 open", openOnThePhone());
  EXPECT_TRUE(awaitStatus("connected", true));
  const auto [said, seconds] = timedHealth();
  EXPECT_EQ("answered", said);
  std::cout << "[ figures  ] a call once the drive taken away was back: " << seconds << " s\n";
  EXPECT_EQ((std::vector<std::string>{"cloud state=down why=" + clipped(notThere())}), journaled("cloud state=down"));
  stop();
}

// The cloud folder replaced by a copy of itself (a restore, a sync
// program's re-sync) is watched again at its path: the phone's first call
// after an idle spell is heard and answered at once, and the status says
// nothing of changes not heard.
TEST_F(CloudRoadServeTest, AFolderReplacedByACopyIsWatchedAgainAndACallAfterIdleIsHeard) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const fs::path old = dir_.path() / "cloud.old";
  fs::rename(cloud_, old);
  // As cp -a does: what the service writes meanwhile is copied over.
  fs::copy(old, cloud_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto [said, seconds] = timedHealth();
  EXPECT_EQ("answered", said);
  EXPECT_LT(seconds, kHeardWithin) << "the call was not heard";
  std::cout << "[ figures  ] a call after the folder was replaced by a copy: " << seconds << " s\n";
  EXPECT_TRUE(awaitStatus("watch", ""));
  // The folder is not there between the move and the copy: a look then
  // says so until the road looks again.
  EXPECT_TRUE(awaitStatus("connected", true, kPastALongNap)) << pictured();
  EXPECT_TRUE(journaled("cloud watch=").empty());
  stop();
}

// The cloud folder is itself a drive's mount point (a network share
// mounted there, say). Unmounted, it leaves a bare folder at the same path,
// which is never taken for the cloud folder: the status says it is not
// there and the service writes nothing in it; mounted again, the road is
// back.
TEST_F(CloudRoadServeTest, AFolderThatIsADrivesMountPointIsNotTakenForItsBareMountPoint) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  const fs::path held = dir_.path() / "held";
  ASSERT_TRUE(space.tmpfs(held));
  ASSERT_TRUE(space.bind(held, cloud_));
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  ASSERT_NO_FATAL_FAILURE(raise());
  ASSERT_EQ("1 open", openOnThePhone());

  // The phone's own watch knows nothing of drives: it is let go meanwhile,
  // so that what stands in the bare folder is the service's doing alone.
  pushes_.reset();
  ASSERT_TRUE(space.detach(cloud_));
  ASSERT_TRUE(awaitStatus("error", notThere(), kPastALongNap)) << cloudStatus().dump();
  EXPECT_EQ(false, cloudStatus().at("connected"));
  // Nothing of a folder set up afresh. (A call under way as the drive went
  // may have left the lock file it opens; see the README's limits.)
  for (const char* made : {"seq", "zones", "subscriptions.json"}) {
    EXPECT_FALSE(fs::exists(cloud_ / made)) << made;
  }

  ASSERT_TRUE(space.bind(held, cloud_));
  watchForThePhone();
  EXPECT_EQ("1 open", openOnThePhone());
  EXPECT_TRUE(awaitStatus("connected", true));
  stop();
}

// The cloud folder's drive unmounted and mounted again (its files as they
// were): the service's watch, dropped with the unmount, is made again on
// the folder once it stands there, and the phone's next call is heard.
TEST_F(CloudRoadServeTest, ADriveUnmountedAndMountedAgainIsWatchedAgain) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  const fs::path drive = dir_.path() / "drive";
  ASSERT_TRUE(space.tmpfs(drive));
  cloud_ = drive / "cloud";
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const fs::path saved = dir_.path() / "saved";
  fs::copy(cloud_, saved, fs::copy_options::recursive);
  ASSERT_TRUE(space.detach(drive));
  ASSERT_TRUE(awaitStatus("error", notThere())) << cloudStatus().dump();
  ASSERT_TRUE(space.tmpfs(drive));
  fs::copy(saved, cloud_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_TRUE(awaitStatus("connected", true));
  const auto [said, seconds] = timedHealth();
  EXPECT_EQ("answered", said);
  EXPECT_LT(seconds, kHeardWithin) << "the call was not heard";
  std::cout << "[ figures  ] a call after the drive was mounted again: " << seconds << " s\n";
  EXPECT_EQ("", cloudStatus().at("watch"));
  stop();
}

// answersOn tells whether anything accepts a connection at 127.0.0.1:`port`.
bool answersOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return accepted;
}

// threadsInTheDrive is how many threads of process `pid` wait for an
// answer from a FUSE drive.
std::size_t threadsInTheDrive(pid_t pid) {
  std::size_t held = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    held += bytes(task.path() / "wchan") == "request_wait_answer" ? 1 : 0;
  }
  return held;
}

// The cloud folder on a drive whose server takes the service's request
// and never answers (sshfs with its server gone): the thread that made it
// can be ended by nothing, so the stopping process lingers until the drive
// answers. Its stop lets go of everything all the same, at once: the port
// and the socket are free within moments of SIGTERM, and a new serve of
// the home answers while the old process is still held. Once the drive
// answers, the old process ends.
TEST_F(CloudRoadServeTest, AStopWhileTheDriveHoldsALookLetsGoOfTheHomeAndANewServeAnswers) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  fs::create_directory(cloud_);
  const fs::path socket = home_ / "vellacort.sock";
  const auto agentAnswers = [&] {
    testing::LineClient agent(socket);
    return agent.connected() && agent.call({{"op", "hello"}, {"client", "e2e"}}).value("scope", "") == "agent";
  };
  // Stopped once it serves, and while it starts, its first look at the
  // folder held (a start waits on that look, up to the folder's patience).
  for (const bool serves : {true, false}) {
    SCOPED_TRACE(serves ? "once it serves" : "while it starts");
    std::unique_ptr<Child> again;  // before the drive, which lets go first, so both can end
    testing::HeldFolder drive(cloud_);
    if (!drive.held()) {
      GTEST_SKIP() << "no drive that holds its requests can be mounted here: " << drive.reason();
    }
    serving_ = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
    ASSERT_TRUE(eventually([&] { return drive.taken() > 0; })) << "the service never reached into the drive";
    std::optional<int> port;
    if (serves) {
      const auto banner = serving_->line();
      ASSERT_TRUE(banner) << "serve did not start";
      port = std::stoi(banner->substr(banner->rfind(':') + 1));
      ASSERT_TRUE(answersOn(*port)) << *banner;
      // Held past its patience and refused from then on: one look in the
      // drive, never a second thread sent after it.
      const std::string hangs = "the cloud folder " + cloud_.string() + platform::DirCloudDeadline::kNotAnswering;
      ASSERT_TRUE(awaitStatus("error", hangs, kPastALongNap)) << cloudStatus().dump();
      EXPECT_TRUE(awaitJournal("cloud state=down why=" + clipped(hangs)));
      EXPECT_EQ(1u, drive.taken());
      EXPECT_EQ(1u, threadsInTheDrive(serving_->pid()));
    }
    const std::size_t stops = journaled(" stopped").size();

    const auto began = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    serving_->signal(SIGTERM);
    ASSERT_TRUE(eventually([&] {
      return journaled(" stopped").size() > stops && !fs::exists(socket) && !(port && answersOn(*port));
    })) << "the stop let nothing go";
    const double released = since();
    again = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
    ASSERT_TRUE(eventually(agentAnswers)) << "a new serve of the home did not answer";
    const double answered = since();
    std::cout << "[ figures  ] from SIGTERM " << (serves ? "once it serves" : "while it starts")
              << ", a look held in the drive: the home let go " << released << " s, a new serve answering " << answered
              << " s\n";
    // The stop gives up on the drive within half a second: far less than
    // a look's patience, which it no longer waits out.
    EXPECT_LT(released, std::chrono::duration<double>(platform::DirCloudDeadline::kPatience).count() * 0.8);
    EXPECT_FALSE(serving_->exited(std::chrono::milliseconds(0))) << "nothing was held in the drive after all";

    drive.release();
    EXPECT_EQ(0, serving_->finish(std::chrono::milliseconds(kPatience))) << "the old process outlived the drive's hang";
    again->signal(SIGTERM);
    EXPECT_EQ(0, again->finish(std::chrono::milliseconds(kPatience)));
  }
}

// With inotify's instances used up (none left to the service's user), the
// service looks at the folder every two seconds instead, says so in its
// status and once in the journal, and a call after an idle spell is
// answered within that; once instances are free again the watch is made
// at the next look, said once, and calls are heard again.
TEST_F(CloudRoadServeTest, WithInotifyUsedUpChangesAreLookedForAndTheWatchIsMadeOnceItCanBe) {
  const std::string unshare = "/usr/bin/unshare";
  const std::string nsenter = "/usr/bin/nsenter";
  if (::access(unshare.c_str(), X_OK) != 0 || ::access(nsenter.c_str(), X_OK) != 0 ||
      Child({unshare, "--user", "--map-root-user", "/bin/true"}, {}).finish() != 0) {
    GTEST_SKIP() << "user namespaces (" << unshare << " --user, " << nsenter << ") are not available here";
  }
  // A user namespace of the service's own, with no inotify instance for it.
  ASSERT_NO_FATAL_FAILURE(serve(nullptr, true,
                                {unshare, "--user", "--map-root-user", "/bin/sh", "-c",
                                 "echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\""}));
  ASSERT_NO_FATAL_FAILURE(pairAway());
  const std::string usedUp =
      std::string(service::CloudRoad::kNotHeard) + "the system's inotify instances are used up (Too many open files)";
  EXPECT_EQ(usedUp, cloudStatus().at("watch"));
  EXPECT_EQ(true, cloudStatus().at("connected"));
  const auto [said, seconds] = timedHealth();
  EXPECT_EQ("answered", said);
  EXPECT_LT(seconds, kHeardWithin) << "the call was not looked for";
  std::cout << "[ figures  ] a call with inotify used up: " << seconds << " s\n";
  {
    Child status({testing::serviceBinary(), "status"}, environment());
    const std::string out = status.rest();
    EXPECT_EQ(0, status.finish());
    EXPECT_NE(std::string::npos, out.find("          " + usedUp)) << out;
  }

  Child freed({nsenter, "--user", "--target", std::to_string(serving_->pid()), "/bin/sh", "-c",
               "echo 128 > /proc/sys/user/max_inotify_instances"},
              {});
  ASSERT_EQ(0, freed.finish());
  ASSERT_TRUE(awaitStatus("watch", ""));
  ASSERT_TRUE(awaitJournal("cloud watch=on"));
  const auto [again, later] = timedHealth();
  EXPECT_EQ("answered", again);
  EXPECT_LT(later, kHeardWithin);
  std::cout << "[ figures  ] a call once the watch was made: " << later << " s\n";
  EXPECT_EQ(
      (std::vector<std::string>{"cloud watch=off why=the system's inotify instances are used up (Too many open files)",
                                "cloud watch=on"}),
      journaled("cloud watch="));
  stop();
}

// The phone and the service each reach a folder of their own, kept in step
// by a sync program that copies the counter before the records it counts
// and writes each record in pieces. The service hears the phone's call all
// the same, as it lands after its counter: each call after an idle spell
// is answered in about the time the copying takes, never waiting for the
// service's long nap (nor failing at the phone, whose wait is as long).
TEST_F(CloudRoadServeTest, ACounterCopiedBeforeItsRecordStillWakesTheServiceAtOnce) {
  phoneCloud_ = dir_.path() / "phone-cloud";
  fs::create_directory(phoneCloud_);
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud state=up"));
  testing::FolderSync sync(phoneCloud_, cloud_);
  // The card and the subscriptions copied whole, as the phone reads them.
  const auto copied = [&] {
    const fs::path records = fs::path("zones") / "76656c6c61636f7274" / "records";
    std::error_code error;
    if (!fs::exists(phoneCloud_ / records, error) || fs::is_empty(cloud_ / records, error) || error) {
      return false;
    }
    for (const auto& entry : fs::directory_iterator(cloud_ / records, error)) {
      if (bytes(entry.path()) != bytes(phoneCloud_ / records / entry.path().filename())) {
        return false;
      }
    }
    return bytes(cloud_ / "subscriptions.json") == bytes(phoneCloud_ / "subscriptions.json");
  };
  ASSERT_TRUE(eventually(copied)) << "the sync program never copied the card";
  ASSERT_NO_FATAL_FAILURE(pairAway());
  std::vector<double> times;
  std::size_t answered = 0;
  constexpr std::size_t kCalls = 4;
  for (std::size_t call = 0; call < kCalls; ++call) {
    const auto [said, seconds] = timedHealth();
    times.push_back(seconds);
    answered += said == "answered" ? 1 : 0;
    EXPECT_EQ("answered", said) << "call " << call << "\n" << pictured();
    EXPECT_LT(seconds, kHeardWithin) << "call " << call << " waited for the service's long nap";
    // An idle spell: the phone's taking of the reply is copied back, and the
    // service's short naps while it waited for that end in a long one.
    const auto replies = [&] {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(cloud_ / "zones" / "76656c6c61636f7274" / "records", error)) {
        if (entry.path().filename().string().starts_with("7265706c792d")) {  // "reply-"
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(eventually([&] { return !replies(); })) << "the phone's taking of its reply was never copied";
    std::this_thread::sleep_for(service::CloudRoad::kShortNap + std::chrono::seconds(1));
  }
  std::cout << "[ figures  ] calls after idle through a sync program: " << answered << " of " << kCalls
            << " answered, in";
  for (const double seconds : times) {
    std::cout << " " << seconds;
  }
  std::cout << " s\n";
  EXPECT_EQ(true, cloudStatus().at("connected"));
  stop();
}

TEST_F(CloudRoadServeTest, WithoutACloudDirectoryTheStatusSaysWhyAndTheLanServes) {
  ASSERT_NO_FATAL_FAILURE(serve(nullptr, false));
  const std::string why = std::string("the cloud folder is unavailable: ") + kit::CKCloudStore::kNoEntitlement;
  ASSERT_TRUE(awaitJournal("cloud state=down why=" + why));
  const json down = {{"enabled", true}, {"connected", false}, {"container", kit::Cloud::container},
                     {"error", why},    {"watch", ""},        {"folder", nullptr}};
  EXPECT_EQ(down, cloudStatus());
  EXPECT_EQ(1u, journaled("cloud state=down").size());

  pairThrough(home_, phone_);
  EXPECT_NO_THROW(phone_.road().pending());
  stop();
}

// The status a terminal prints names the folder the service uses, whatever
// cloud folder the terminal's own environment names, or none.
TEST_F(CloudRoadServeTest, TheStatusLineNamesTheServicesFolderNotTheTerminals) {
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(awaitJournal("cloud state=up"));
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const std::string& terminals : {std::string(), elsewhere.string()}) {
    SCOPED_TRACE("the terminal's folder: '" + terminals + "'");
    Child child({testing::serviceBinary(), "status"},
                {{"VELLACORT_HOME", home_.string()}, {platform::DirCloudStore::kEnvironmentKey, terminals}});
    const std::string out = child.rest();
    EXPECT_EQ(0, child.finish()) << out;
    EXPECT_NE(std::string::npos, out.find("cloud     " + cloud_.string() + " — connected")) << out;
    EXPECT_EQ(std::string::npos, out.find("no cloud folder is set")) << out;
    EXPECT_EQ(std::string::npos, out.find(elsewhere.string())) << out;
  }
  stop();
}

}  // namespace
}  // namespace vellacort::e2e
