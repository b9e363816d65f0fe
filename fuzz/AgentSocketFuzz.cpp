// Feeds arbitrary lines to the agent socket's answering half, as one peer
// that is not a connection, on a service over a temporary home with no
// phone paired. The input's first byte picks whether the peer first says
// hello as an agent, as the admin, or not at all. Every non-empty line is
// answered by exactly one reply the socket can send: an object with a
// boolean "ok" (a refusal is exactly {"ok": false, "error": <text>}) that
// writes as one line of JSON and reads back as the same value.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/AgentSocket.hpp"

using namespace vellacort;
using nlohmann::json;

namespace {

using vellacort::fuzz::check;

// StepClock moves one second each time a held poll naps, so a poll that
// asks to be held ends after a few naps instead of waiting in real time.
class StepClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return millis_; }
  void step() { millis_ += 1000; }

 private:
  std::int64_t millis_ = 1'700'000'000'000;
};

struct World {
  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-socket-fuzz-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    service::Config config = service::Config::defaults();
    config.daemonID = "vellacort-0a1b2c3d";
    config.host = "fuzz";
    const service::Home made(home);
    service = std::make_unique<service::Service>(made, config, clock);
    socket = std::make_unique<service::AgentSocket>(*service, made.file(service::Home::kSocketFile).string(),
                                                    platform::ProcessInfo::system(), [this] { clock.step(); });
  }
  ~World() {
    socket.reset();
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  std::filesystem::path home;
  StepClock clock;
  std::unique_ptr<service::Service> service;
  std::unique_ptr<service::AgentSocket> socket;
};

World& world() {
  static World made;
  return made;
}

void checkReply(const json& reply) {
  check(reply.is_object());
  const auto ok = reply.find("ok");
  check(ok != reply.end() && ok->is_boolean());
  if (!ok->get<bool>()) {
    check(reply.size() == 2 && reply.contains("error") && reply["error"].is_string());
  }
  const std::string line = kit::JsonWriter::write(reply);
  check(line.find('\n') == std::string::npos);
  check(kit::JsonReader::read(line) == reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  World& w = world();
  auto peer = std::make_shared<service::AgentSocket::Peer>(-1, "fuzz", service::AgentProcess{4242, 7000});
  if (data[0] % 3 != 0) {
    checkReply(w.socket->handle(data[0] % 3 == 1 ? R"({"op":"hello"})" : R"({"op":"hello","role":"admin"})", *peer));
  }
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (!line.empty()) {
      checkReply(w.socket->handle(line, *peer));
    }
  }
  // What the connection's thread does when a connection ends.
  if (auto token = peer->takeSubscription()) {
    w.service->unsubscribe(*token);
  }
  if (peer->role()) {
    w.service->callerGoodbye(peer->client(), peer->process());
  }
  return 0;
}
