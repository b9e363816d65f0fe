// The LAN listener serves every call of a phone at home; a phone's screen
// waits on each answer. Measured on the loopback, one TCP connection per
// call as the phone makes them: sealed calls (GET /v1/pending inside the
// box) per second from 8 clients at once, each on its own loopback address
// as 8 phones would be, and the latency of one sealed approve (seal, send,
// route, verify both signatures, record, seal the reply, open it), with its
// p50 and p99 over every iteration. Every call is sealed afresh, as a phone
// seals it: the computer refuses a sealed call it has opened before.
//
// And the phone's calls while one address attacks the listener: 64
// connections from 127.0.0.1 that each send a partial head and then one
// byte every 2 s, refilled as the listener drops them (at most 10 new ones
// a second); once the attack has opened its 64, the phone on 127.0.0.2
// makes a sealed call every 250 ms for 40 s (past the 30 s a connection may
// last, so the attack's places turn over at least once). The counters are
// the calls tried and answered and the connections the attack opened.
//
// And the phone's slow approvals while 80 addresses each hold a place and
// come back as soon as they are closed (BM_PhoneApprovalDuringManyAddressAttack).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brief.hpp"
#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonWriter.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/HTTPServer.hpp"
#include "support/PlaceHolders.hpp"
#include "support/ServiceParts.hpp"

namespace {

using namespace vellacort;
using namespace vellacort::service;
using nlohmann::json;

// Road is a service with one paired phone behind a listener on the loopback.
class Road {
 public:
  Road() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-road-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    Config config = Config::defaults();
    config.daemonID = "vellacort-0a1b2c3d";
    config.expirySeconds = 3600;
    service_ = std::make_unique<Service>(Home(path_), config);
    Device phone;
    phone.deviceID = "phone-a";
    phone.name = "bench";
    phone.spki = signing_.publicKey().der();
    phone.pq = signingPQ_.publicKey().raw();
    phone.secret = Devices::digest(secret_);
    phone.cloudKey = cloud_.publicKey().raw();
    phone.pairedAt = 1;
    ServiceParts::devices(*service_).put(phone);
    routes_ = std::make_unique<Routes>(*service_, opened_);
    server_ = std::make_unique<HTTPServer>(*routes_, std::vector<std::string>{"127.0.0.1"}, 0);
    server_->start();
    port_ = server_->ports().at(0);
  }
  ~Road() {
    server_.reset();
    routes_.reset();
    service_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  Service& service() { return *service_; }

  // seal makes the body of POST /v1/sealed for one inner call.
  json seal(const std::string& method, const std::string& path, const json& body) const {
    const json call = {
        {"device_id", "phone-a"}, {"device_secret", secret_}, {"method", method}, {"path", path}, {"body", body}};
    return kit::CloudSeal::seal(crypto::bytesOf(kit::JsonWriter::write(call)),
                                service_->identity().cloudKey().publicKey().raw(), "call", "c1")
        .asDictionary();
  }

  // send posts one sealed call on a fresh connection from the loopback
  // address `from` and opens the reply; it gives the inner status, or 0
  // when anything failed (also no answer within 5 s). With `pieces` over
  // one, the body goes out in that many pieces `gap` apart, as a phone on
  // Wi-Fi sends a large one.
  std::int64_t send(const json& envelope, const char* from = "127.0.0.1", std::size_t pieces = 1,
                    std::chrono::milliseconds gap = {}) const {
    const std::string text = envelope.dump();
    const std::string head = "POST /v1/sealed HTTP/1.1\r\ncontent-length: " + std::to_string(text.size()) + "\r\n\r\n";
    const std::string request = head + text;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    const auto sent = [&] {
      if (pieces <= 1) {
        return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
      }
      bool whole = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      const std::size_t piece = text.size() / pieces + 1;
      for (std::size_t at = 0; whole && at < text.size(); at += piece) {
        if (at > 0) {
          std::this_thread::sleep_for(gap);
        }
        const std::size_t size = std::min(piece, text.size() - at);
        whole = ::send(fd, text.data() + at, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
      }
      return whole;
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && sent()) {
      char chunk[16384];
      ssize_t got = 0;
      while ((got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0) {
        raw.append(chunk, static_cast<std::size_t>(got));
      }
    }
    ::close(fd);
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 12, "HTTP/1.1 200") != 0) {
      return 0;
    }
    const auto reply = kit::CloudEnvelope::fromJson(raw.substr(end + 4));
    const crypto::SecureBytes opened = kit::CloudSeal::open(reply, cloud_);
    return json::parse(opened.view().begin(), opened.view().end()).at("status").get<std::int64_t>();
  }

  int port() const { return port_; }

  // approval is the approve body for `request`, signed as the phone signs.
  json approval(const StoredRequest& request) const {
    const crypto::Bytes bound = service_->binding(request);
    return {{"request_id", request.id},
            {"device_id", "phone-a"},
            {"digest", request.digest},
            {"signature", kit::Base64::encode(signing_.sign(bound))},
            {"signature_pq", kit::Base64::encode(signingPQ_.sign(bound))}};
  }

 private:
  std::filesystem::path path_;
  crypto::P256PrivateKey signing_ = crypto::P256PrivateKey::generate();
  crypto::MlDsa65PrivateKey signingPQ_ = crypto::MlDsa65PrivateKey::generate();
  crypto::XWingPrivateKey cloud_ = crypto::XWingPrivateKey::generate();
  std::string secret_ = std::string(47, 'a') + "b";
  std::unique_ptr<Service> service_;
  OpenedCalls opened_;
  std::unique_ptr<Routes> routes_;
  std::unique_ptr<HTTPServer> server_;
  int port_ = 0;
};

Road& road() {
  static Road* made = new Road;  // shared by the 8 client threads; lives for the program
  return *made;
}

void BM_SealedCalls(benchmark::State& state) {
  Road& r = road();
  const std::string from = "127.0.0." + std::to_string(10 + state.thread_index());
  for (auto _ : state) {
    if (r.send(r.seal("GET", "/v1/pending", json::object()), from.c_str()) != 200) {
      state.SkipWithError("a sealed call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealedCalls)->Threads(8)->UseRealTime();

void BM_SealedApprove(benchmark::State& state) {
  Road& r = road();
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    Fields fields;
    fields.set("reason", "deploy to production");
    const StoredRequest request = r.service().raise({.operation = "deploy.run", .fields = fields});
    const json body = r.approval(request);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t status = r.send(r.seal("POST", "/v1/approve", body));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (status != 200) {
      state.SkipWithError("an approval failed");
      break;
    }
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) {
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
  }
}
BENCHMARK(BM_SealedApprove)
    ->Iterations(vellacort::bench::briefOr(20, 1000))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// SlowPeer is the attacker: connections from one address that each send a
// partial head and then trickle, reopened as the listener drops them.
class SlowPeer {
 public:
  static constexpr std::size_t kConnections = 64;
  static constexpr auto kTrickle = std::chrono::seconds(2);  // between one connection's bytes
  static constexpr int kRefillsPerSecond = 10;

  explicit SlowPeer(int port) : port_(port) {
    fds_.fill(-1);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  SlowPeer(const SlowPeer&) = delete;
  SlowPeer& operator=(const SlowPeer&) = delete;

  std::int64_t opened() const { return opened_; }

 private:
  int open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // and from it: the one address
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    ++opened_;
    const char head[] = "GET /v1/health HTTP/1.1\r\nx-trickle: ";
    ::send(fd, head, sizeof(head) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return fd;
  }

  // alive tells whether the listener still holds `fd` open.
  static bool alive(int fd) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 0) == 0) {
      return true;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0;
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    std::array<Clock::time_point, kConnections> next{};
    auto second = Clock::now();
    int refills = 0;
    while (!stop_) {
      const auto now = Clock::now();
      if (now - second >= std::chrono::seconds(1)) {
        second = now;
        refills = 0;
      }
      for (std::size_t i = 0; i < kConnections; ++i) {
        if (fds_[i] >= 0 && !alive(fds_[i])) {
          ::close(fds_[i]);
          fds_[i] = -1;
        }
        if (fds_[i] < 0 && refills < kRefillsPerSecond) {
          ++refills;
          fds_[i] = open();
          next[i] = now + kTrickle;
        } else if (fds_[i] >= 0 && now >= next[i]) {
          ::send(fds_[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          next[i] = now + kTrickle;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const int port_;
  std::array<int, kConnections> fds_{};
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> opened_{0};
  std::thread thread_;
};

void BM_PhoneDuringOneAddressAttack(benchmark::State& state) {
  Road& r = road();
  for (auto _ : state) {
    SlowPeer attack(r.port());
    // The attack takes its places first: all its connections opened once.
    for (int waited = 0; attack.opened() < static_cast<std::int64_t>(SlowPeer::kConnections) && waited < 200;
         ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::int64_t tried = 0;
    std::int64_t answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(vellacort::bench::briefOr(2, 40));
    while (std::chrono::steady_clock::now() < end) {
      ++tried;
      answered += r.send(r.seal("GET", "/v1/pending", json::object()), "127.0.0.2") == 200 ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    state.counters["tried"] = static_cast<double>(tried);
    state.counters["answered"] = static_cast<double>(answered);
    state.counters["attack_connections"] = static_cast<double>(attack.opened());
  }
}
BENCHMARK(BM_PhoneDuringOneAddressAttack)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The phone's approvals while many addresses hold every place: the phone on
// 127.0.0.4 polls its pending list once (as it does before it shows a
// request), then approves 10 requests one after another, each approval's
// sealed body sent in 5 pieces over 0.3 s. The counters are the approvals
// tried and landed, the sealed body's size and the connections the
// holders opened.
void BM_PhoneApprovalDuringManyAddressAttack(benchmark::State& state) {
  Road& r = road();
  for (auto _ : state) {
    // 80 addresses, one place each, sending nothing.
    vellacort::testing::PlaceHolders holders(r.port(), 80, "127.0.3.");
    holders.waitOpened(4 * 80);
    const char* phone = "127.0.0.4";
    r.send(r.seal("GET", "/v1/pending", json::object()), phone);
    std::int64_t landed = 0;
    std::size_t bytes = 0;
    const int tries = vellacort::bench::briefOr(2, 10);
    for (int i = 0; i < tries; ++i) {
      Fields fields;
      fields.set("reason", "deploy to production");
      const StoredRequest request = r.service().raise({.operation = "deploy.run", .fields = fields});
      const json envelope = r.seal("POST", "/v1/approve", r.approval(request));
      bytes = envelope.dump().size();
      landed += r.send(envelope, phone, 5, std::chrono::milliseconds(75)) == 200 ? 1 : 0;
    }
    state.counters["tried"] = tries;
    state.counters["landed"] = static_cast<double>(landed);
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.counters["holder_connections"] = static_cast<double>(holders.opened());
  }
}
BENCHMARK(BM_PhoneApprovalDuringManyAddressAttack)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
