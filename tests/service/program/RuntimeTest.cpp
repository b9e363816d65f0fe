#include "service/program/Runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "crypto/XWing.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "service/base/ServiceError.hpp"
#include "service/client/Admin.hpp"
#include "service/fronts/Broker.hpp"
#include "service/program/Commands.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/SoftPhone.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// listeningConfig listens on the loopback address, on a port the system picks
// (0), so tests running side by side never meet on one.
Config listeningConfig(std::vector<std::string> listen = {"127.0.0.1"}, std::int64_t port = 0) {
  Config config = Config::defaults();
  config.daemonID = "vellacort-0a1b2c3d";
  config.listen = std::move(listen);
  config.listenPort = port;
  return config;
}

// TakenPort holds a loopback TCP port for as long as it lives.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class RuntimeTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return temp_.file("vellacort.sock").string(); }
  std::vector<std::string> journal() {
    std::vector<std::string> events;
    for (const auto& line : Journal(temp_.home(), clock_).tail(100)) {
      events.push_back(line.substr(20));  // past "yyyy-MM-dd HH:mm:ss "
    }
    return events;
  }

  TempHome temp_;
  FakeClock clock_;
};

TEST_F(RuntimeTest, OpensNothingUntilStarted) {
  Runtime runtime(temp_.home(), listeningConfig(), clock_);
  EXPECT_EQ(socketPath(), runtime.socketPath());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, runtime.addresses());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, runtime.service().listenAddresses());
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_TRUE(temp_.exists("identity.bin"));
  EXPECT_TRUE(journal().empty());
}

TEST_F(RuntimeTest, StartsJournaledAndStopsInOrder) {
  Runtime runtime(temp_.home(), listeningConfig(), clock_);
  runtime.start();
  const std::string port = std::to_string(runtime.http().ports().at(0));
  // Without a cloud directory this process may not use the cloud: the road says so once.
  EXPECT_EQ((std::vector<std::string>{"started listen=127.0.0.1 port=" + port + " sealed=true socket=" + socketPath(),
                                      "cloud state=down why=the cloud folder is unavailable: no cloud folder is set; "
                                      "set VELLACORT_CLOUD_DIR to a folder your phone also reaches"}),
            journal());
  EXPECT_EQ(true, Admin(temp_.home()).call({{"op", "ping"}})["pong"]);
  EXPECT_TRUE(runtime.http().running());

  Service& service = runtime.service();
  const crypto::Bytes value{'s', '3', 'c'};
  ServiceParts::allowances(service).open("r00000000000000a1", "github", "bearer", value, "phone-1", "cli",
                                         *AgentProcess::of(::getpid()), 600);
  ServiceParts::credentials(service).put("r00000000000000b2", "github", "bearer", value, std::nullopt, "phone-1");

  runtime.stop();
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_FALSE(runtime.http().running());
  EXPECT_EQ(0u, service.openAllowances().size());
  EXPECT_EQ(0u, ServiceParts::credentials(service).count());
  const auto events = journal();
  ASSERT_EQ(4u, events.size());
  EXPECT_TRUE(events[2].starts_with("allowance-ended ")) << events[2];
  EXPECT_NE(std::string::npos, events[2].find(" why=stopped")) << events[2];
  EXPECT_EQ("stopped", events[3]);
}

// A restart between the phone's approval and the agent's use of it: the
// stop withdraws what is open and says how many, and the agent that comes
// back with the id hears that the service restarted, not that it never
// asked.
TEST_F(RuntimeTest, AStopWithdrawsWhatIsOpenAndTheNextRunSaysWhy) {
  std::string approved;
  std::string waiting;
  {
    Runtime runtime(temp_.home(), listeningConfig(), clock_);
    runtime.start();
    Store& store = ServiceParts::store(runtime.service());
    for (std::string* id : {&approved, &waiting}) {
      StoredRequest request;
      request.id = store.mint();
      request.operation = "http.request";
      request.issuedAt = clock_.nowSeconds();
      request.expiresAt = clock_.nowSeconds() + 300;
      store.put(request);
      *id = request.id;
    }
    store.decide(approved, RequestState::approved, "phone-1");
    runtime.stop();
    EXPECT_EQ("stopped withdrawn=2", journal().back());
  }
  Runtime again(temp_.home(), listeningConfig(), clock_);
  again.start();
  for (const std::string& id : {approved, waiting}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Store::kWithdrawnAtStop, sentenceOf<ServiceError>([&] { Broker::perform(again.service(), id); }));
  }
  // What an agent waiting on the socket reads.
  const auto polled = Admin(temp_.home()).call({{"op", "poll"}, {"id", waiting}});
  EXPECT_EQ("unknown", polled["state"]);
  EXPECT_EQ(Store::kWithdrawnAtStop, polled["why"]);
  EXPECT_EQ("no request under that id",
            sentenceOf<ServiceError>([&] { Broker::perform(again.service(), "r0123456789abcdef"); }));
  again.stop();
  EXPECT_EQ("stopped", journal().back()) << "nothing open, nothing said";
}

TEST_F(RuntimeTest, ASecondRuntimeNeverTakesTheSocket) {
  Runtime first(temp_.home(), listeningConfig(), clock_);
  first.start();
  Runtime second(temp_.home(), listeningConfig(), clock_);
  EXPECT_EQ("another service is already listening at " + socketPath(),
            sentenceOf<ServiceError>([&] { second.start(); }));
  EXPECT_EQ(true, Admin(temp_.home()).call({{"op", "ping"}})["pong"]);
}

// A paired phone knows the home's port: a port another program holds fails
// the start with its reason, and nothing is moved or left open.
TEST_F(RuntimeTest, APortInUseFailsThePairedHomesStartAndLeavesNoSocket) {
  TakenPort taken;
  Config config = listeningConfig({"127.0.0.1"}, taken.port());
  config.save(temp_.home());
  Runtime runtime(temp_.home(), config, clock_);
  ServiceParts::devices(runtime.service()).put(SoftPhone("phone-a").device());
  EXPECT_EQ("could not listen on 127.0.0.1:" + std::to_string(taken.port()) + " (Address already in use)",
            sentenceOf<ServiceError>([&] { runtime.start(); }));
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_FALSE(runtime.agents().running());
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(taken.port(), Config::load(temp_.home()).listenPort);
}

// A home no phone has paired with has told nobody its port: one another
// program took between init's pick and the start is traded for the next
// free one, which everyone is told and the home keeps for the next start.
// Only the port moves: every other setting stays as the file has it.
TEST_F(RuntimeTest, APortInUseMovesAnUnpairedHomeToTheNextFreeOneAndKeepsIt) {
  TakenPort taken;
  Config config = listeningConfig({"127.0.0.1"}, taken.port());
  config.maxPhones = 3;
  config.save(temp_.home());
  Runtime runtime(temp_.home(), config, clock_);
  runtime.start();
  const int bound = runtime.http().ports().at(0);
  EXPECT_GT(bound, taken.port());
  EXPECT_LE(bound, taken.port() + 64);
  EXPECT_EQ(bound, runtime.service().listenPort());
  EXPECT_EQ(bound, Admin(temp_.home()).call({{"op", "status"}})["listen_port"]);
  const Config kept = Config::load(temp_.home());
  EXPECT_EQ(bound, kept.listenPort);
  EXPECT_EQ(3, kept.maxPhones);
  EXPECT_EQ("vellacort-0a1b2c3d", kept.daemonID);
  const auto events = journal();
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("started ") &&
              events[0].find(" port=" + std::to_string(bound) + " ") != std::string::npos)
      << events[0];
  EXPECT_EQ("port-moved now=" + std::to_string(bound) + " taken=" + std::to_string(taken.port()), events[1]);
  runtime.stop();
}

TEST_F(RuntimeTest, TheBannerNamesThePortAfterTheLastAddressOnly) {
  Runtime runtime(temp_.home(), listeningConfig({"127.0.0.1", "10.1.2.3"}, 8645), clock_);
  EXPECT_EQ((std::vector<std::string>{
                "vellacort vellacort-0a1b2c3d on 127.0.0.1, 10.1.2.3:8645",
                "agents    " + socketPath(),
                "phones    0 paired, 0 secrets known",
            }),
            Commands::banner(runtime));
}

// A configured port of 0 lets the system pick one as the listener binds;
// every listen address takes that one, and whatever tells a phone or a
// person where to call names it, never 0.
TEST_F(RuntimeTest, APortPickedAsTheListenerBindsIsTheOneEveryoneIsTold) {
  Runtime runtime(temp_.home(), listeningConfig({"127.0.0.1", "127.0.0.2"}), clock_);
  runtime.start();
  const std::vector<int> ports = runtime.http().ports();
  ASSERT_EQ(2u, ports.size());
  EXPECT_NE(0, ports[0]);
  EXPECT_EQ(ports[0], ports[1]);
  const std::string port = std::to_string(ports[0]);
  EXPECT_EQ(ports[0], runtime.service().listenPort());
  EXPECT_EQ("vellacort vellacort-0a1b2c3d on 127.0.0.1, 127.0.0.2:" + port, Commands::banner(runtime).at(0));
  Admin admin(temp_.home());
  EXPECT_EQ(ports[0], admin.call({{"op", "status"}})["listen_port"]);
  const std::string url = admin.call({{"op", "pair.open"}})["url"];
  EXPECT_NE(std::string::npos, url.find("&p=" + port + "&")) << url;
  EXPECT_NE(std::string::npos, journal().at(0).find(" port=" + port + " ")) << journal().at(0);
  runtime.stop();
}

TEST_F(RuntimeTest, WithoutACloudDirectoryTheRoadIsRefusedAndTheStatusSaysWhy) {
  Runtime runtime(temp_.home(), listeningConfig(), clock_);
  runtime.start();
  EXPECT_EQ((nlohmann::json{{"enabled", true},
                            {"connected", false},
                            {"container", "iCloud.app.vellacort"},
                            {"error",
                             "the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a "
                             "folder your phone also reaches"},
                            {"watch", ""},
                            {"folder", nullptr}}),
            Admin(temp_.home()).call({{"op", "status"}})["cloud"]);
  EXPECT_EQ(true, Admin(temp_.home()).call({{"op", "ping"}})["pong"]);  // the rest serves on
  runtime.stop();
}

TEST_F(RuntimeTest, WithTheCloudRoadOffThereIsNoRoad) {
  Config config = listeningConfig();
  config.cloud.enabled = false;
  Runtime runtime(temp_.home(), config, clock_);
  runtime.start();
  EXPECT_EQ(nullptr, runtime.cloud());
  const std::string port = std::to_string(runtime.http().ports().at(0));
  EXPECT_EQ(std::vector<std::string>{"started listen=127.0.0.1 port=" + port + " sealed=true socket=" + socketPath()},
            journal());
  runtime.stop();
}

// Over a given store the road publishes the card at start and answers a
// call left for it once poked, as a push would.
TEST_F(RuntimeTest, TheCloudRoadRunsOverTheGivenStoreAndAnswersACall) {
  auto cloud = kit::MemoryCloud::make();
  std::mutex mutex;
  std::condition_variable written;
  std::set<std::string> kinds;
  cloud->onWrite([&](const kit::CloudRecord& record) {
    const std::lock_guard lock(mutex);
    kinds.insert(record.kind);
    written.notify_all();
  });
  const auto awaitKind = [&](const std::string& kind) {
    std::unique_lock lock(mutex);
    return written.wait_for(lock, std::chrono::seconds(60), [&] { return kinds.count(kind) != 0; });
  };
  Runtime runtime(temp_.home(), listeningConfig(), clock_, crypto::Random::system(), cloud->store());
  Service& service = runtime.service();
  SoftPhone phone("phone-away");
  Device away = phone.device();
  away.secret = Devices::digest("0123456789abcdef0123456789abcdef0123456789abcdef");
  ServiceParts::devices(service).put(away);
  runtime.start();
  ASSERT_TRUE(awaitKind("card"));
  EXPECT_EQ("memory", service.status()["cloud"]["container"]);

  const nlohmann::json call = {{"device_id", "phone-away"},
                               {"device_secret", "0123456789abcdef0123456789abcdef0123456789abcdef"},
                               {"method", "GET"},
                               {"path", "/v1/health"}};
  const auto envelope =
      kit::CloudSeal::seal(crypto::bytesOf(call.dump()), SoftPhone::macCloudKey(service), "call", "c1");
  cloud->put(kit::CloudRecord("call-c1", service.fingerprint(), kit::Cloud::Side::mac, kit::Cloud::Kind::call,
                              envelope.json(), 1.0));
  runtime.cloud()->poke();
  ASSERT_TRUE(awaitKind("reply"));
  runtime.stop();
  EXPECT_EQ(false, service.status()["cloud"]["connected"]);
  EXPECT_TRUE(cloud->record("reply-c1"));
}

// One sealed call is carried out once, whichever road brings it first: a
// call recorded on the network and put into the cloud zone, or a call taken
// from the zone and sent on the network, is refused on the second road.
TEST_F(RuntimeTest, ASealedCallOpenedOnOneRoadIsRefusedOnTheOther) {
  auto cloud = kit::MemoryCloud::make();
  Runtime runtime(temp_.home(), listeningConfig(), clock_, crypto::Random::system(), cloud->store());
  Service& service = runtime.service();
  const auto phoneKey = crypto::XWingPrivateKey::generate();
  Device away = SoftPhone("phone-away").device();
  away.secret = Devices::digest("0123456789abcdef0123456789abcdef0123456789abcdef");
  away.cloudKey = phoneKey.publicKey().raw();
  ServiceParts::devices(service).put(away);
  ASSERT_EQ(CloudRoad::kLongNap, runtime.cloud()->pass());
  const auto seal = [&](const std::string& id) {
    const nlohmann::json call = {{"device_id", "phone-away"},
                                 {"device_secret", "0123456789abcdef0123456789abcdef0123456789abcdef"},
                                 {"method", "GET"},
                                 {"path", "/v1/health"}};
    return kit::CloudSeal::seal(crypto::bytesOf(call.dump()), SoftPhone::macCloudKey(service), "call", id);
  };
  const auto leave = [&](const kit::CloudEnvelope& envelope) {
    cloud->put(kit::CloudRecord("call-" + envelope.id, service.fingerprint(), kit::Cloud::Side::mac,
                                kit::Cloud::Kind::call, envelope.json(), 1.0));
    runtime.cloud()->pass();
  };
  const std::string repeated =
      "that sealed call was opened here before — a phone seals every call afresh, so a repeat is refused";

  const auto onTheLan = seal("lan-1");
  ASSERT_EQ(200, runtime.routes().handle("POST", "/v1/sealed", onTheLan.asDictionary()).status);
  leave(onTheLan);
  EXPECT_FALSE(cloud->record("reply-lan-1"));
  EXPECT_FALSE(cloud->record("call-lan-1"));

  const auto inTheCloud = seal("cloud-1");
  leave(inTheCloud);
  ASSERT_TRUE(cloud->record("reply-cloud-1"));
  const RouteResult replayed = runtime.routes().handle("POST", "/v1/sealed", inTheCloud.asDictionary());
  EXPECT_EQ(400, replayed.status);
  EXPECT_EQ(repeated, replayed.payload.value("error", ""));

  std::vector<std::string> refused;
  for (const auto& line : journal()) {
    if (line.starts_with("cloud-refused")) {
      refused.push_back(line);
    }
  }
  EXPECT_EQ(std::vector<std::string>{"cloud-refused envelope=lan-1 why=repeated"}, refused);
}

}  // namespace
}  // namespace vellacort::service
