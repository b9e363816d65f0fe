// Feeds arbitrary bytes to the sealed route of a service with one paired
// phone, three ways, picked by the input's first byte: as the JSON body of
// POST /v1/sealed; as the plaintext of a call sealed to the computer's key; and
// as the method, path and body of a well-formed call carrying the phone's
// credentials, so every route is reached through the box. Whatever comes
// back must be an answer of the road's shape: a refusal in the clear with
// its status and one sentence, or 200 with a reply envelope that the
// phone's key opens to {"status", "payload"} with an object payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "crypto/XWing.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/Devices.hpp"
#include "service/road/OpenedCalls.hpp"
#include "support/ServiceParts.hpp"

using namespace vellacort;
using nlohmann::json;
using vellacort::fuzz::check;

namespace {

struct World {
  std::unique_ptr<service::Service> service;
  service::OpenedCalls opened;
  std::unique_ptr<service::Routes> routes;
  crypto::XWingPrivateKey phoneKey = crypto::XWingPrivateKey::generate();
  service::Device phone;
  std::string secret = std::string(47, 'a') + "b";
};

World& world() {
  static World* made = [] {
    auto* w = new World;
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-sealed-fuzz-XXXXXX").string();
    const service::Home home(::mkdtemp(pattern.data()));
    service::Config config = service::Config::defaults();
    config.daemonID = "vellacort-0a1b2c3d";
    config.host = "fuzz";
    w->service = std::make_unique<service::Service>(home, config);
    w->routes = std::make_unique<service::Routes>(*w->service, w->opened);
    const auto signing = crypto::P256PrivateKey::generate();
    w->phone.deviceID = "phone-a";
    w->phone.name = "fuzz";
    w->phone.spki = signing.publicKey().der();
    w->phone.secret = service::Devices::digest(w->secret);
    w->phone.cloudKey = w->phoneKey.publicKey().raw();
    w->phone.pairedAt = 1;
    service::ServiceParts::devices(*w->service).put(w->phone);
    return w;
  }();
  return *made;
}

bool oneOfTheSentences(const json& payload) {
  static const char* const kSentences[] = {
      "that is not a sealed call",
      "the box did not open",
      "that device is not paired here",
      "that call has no route in it",
      "this device has registered no cloud key",
      "the answer could not be sealed",
  };
  if (!payload.is_object() || payload.value("ok", true) || !payload.contains("error")) {
    return false;
  }
  for (const char* sentence : kSentences) {
    if (payload["error"] == sentence) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  World& w = world();
  // An inner call may have changed the phone's record; start each input
  // from the same one.
  if (w.service->devices().device("phone-a") != w.phone) {
    service::ServiceParts::devices(*w.service).put(w.phone);
  }
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const crypto::Bytes macKey = w.service->identity().cloudKey().publicKey().raw();

  json body;
  switch (data[0] % 3) {
    case 0:
      try {
        body = kit::JsonReader::read(input);
      } catch (...) {
        return 0;
      }
      if (!body.is_object()) {
        return 0;
      }
      break;
    case 1:
      body = kit::CloudSeal::seal(crypto::bytesOf(input), macKey, "call", "c1").asDictionary();
      break;
    default: {
      const auto first = input.find('\n');
      const auto second = first == std::string_view::npos ? first : input.find('\n', first + 1);
      if (second == std::string_view::npos) {
        return 0;
      }
      json inner;
      try {
        inner = kit::JsonReader::read(input.substr(second + 1));
      } catch (...) {
        inner = json::object();
      }
      const json call = {{"device_id", "phone-a"},
                         {"device_secret", w.secret},
                         {"method", std::string(input.substr(0, first))},
                         {"path", std::string(input.substr(first + 1, second - first - 1))},
                         {"body", inner}};
      body = kit::CloudSeal::seal(crypto::bytesOf(kit::JsonWriter::write(call)), macKey, "call", "c2").asDictionary();
      break;
    }
  }

  const service::RouteResult result = w.routes->sealed(body, "lan");
  if (result.status != 200) {
    check((result.status == 400 || result.status == 500) && oneOfTheSentences(result.payload));
    return 0;
  }
  const auto reply = kit::CloudEnvelope::fromObject(result.payload);
  check(reply.kind == "reply" && reply.id == body.value("id", ""));
  const crypto::SecureBytes opened = kit::CloudSeal::open(reply, w.phoneKey);
  const json inner = json::parse(opened.view().begin(), opened.view().end());
  const auto status = inner.at("status").get<std::int64_t>();
  check((status == 200 || status == 400 || status == 404 || status == 500) && inner.at("payload").is_object() &&
        inner.at("payload").contains("ok"));
  return 0;
}
