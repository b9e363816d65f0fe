// Implementation details: a field that is absent or of another JSON type
// counts as missing; a route turns the failure of the service operation it
// calls into 400 with that error's own sentence, except an answer that
// could not be sealed (500). An error that is not the system's own (a
// library's message, a path) is answered 500 with Unanswered::kSentence
// and journaled. The sealed route's own refusals are answered
// in the clear; an inner call's answer, refusals included, travels only in
// the box.
#include "service/fronts/Routes.hpp"

#include <exception>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonValues.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/base/Unanswered.hpp"
#include "service/core/Service.hpp"
#include "service/road/CloudCall.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;

constexpr const char* kNotPaired = "that device is not paired here";

using kit::JsonValues::optionalText;
using kit::JsonValues::whole;

std::optional<crypto::Bytes> base64(const json& body, const char* key) {
  const std::string* value = kit::JsonValues::text(body, key);
  if (!value) {
    return std::nullopt;
  }
  return kit::Base64::decode(*value);
}

// attempt runs a route that calls a service operation and turns the
// system's own refusals it throws into the route's refusal; any other error
// goes up to the table, which answers it without its text.
template <typename Route>
RouteResult attempt(Route&& route) {
  try {
    return route();
  } catch (const PairError& error) {
    return RouteResult::failure(error.kind() == PairError::Kind::unsealable ? 500 : 400, error.what());
  } catch (const ServiceError& error) {
    return RouteResult::failure(400, error.what());
  }
}

}  // namespace

const std::set<std::string, std::less<>>& Routes::openInTheClear() {
  static const std::set<std::string, std::less<>> kOpen = {
      "GET /v1/health", "GET /v1/card", "POST /v1/pair", "POST /v1/pair/confirm", "POST /v1/recover", "POST /v1/sealed",
  };
  return kOpen;
}

namespace {

// provesAPhone are the plain routes, "<method> <path>", that answer 200 only
// to a paired phone's secret, its signature over a request, or a pairing or
// recovery code the person holds.
const std::set<std::string, std::less<>>& provesAPhone() {
  static const std::set<std::string, std::less<>> kProving = {
      "POST /v1/pair/confirm", "POST /v1/recover", "POST /v1/approve",    "POST /v1/allowance/end",
      "POST /v1/cloud-key",    "POST /v1/secrets", "POST /v1/nudge/seen",
  };
  return kProving;
}

}  // namespace

Routes::Routes(Service& service, OpenedCalls& opened) : service_(service), opened_(opened) {}

RouteResult Routes::handle(const std::string& method, const std::string& path, const json& body,
                           const std::string& from) {
  try {
    if (service_.config().requireSealed && !openInTheClear().contains(method + " " + path) &&
        !path.starts_with("/v1/sealed")) {
      return RouteResult::failure(400, "this computer only answers that on the sealed road");
    }
    if (method == "POST" && path == "/v1/sealed") {
      return sealed(body, "lan", from);
    }
    RouteResult result = dispatch(method, path, body, std::nullopt, "lan", from);
    result.phone = result.status == 200 && provesAPhone().contains(method + " " + path);
    if (result.phone && result.device.empty()) {
      // Every proving route but pairing and recovery, which name the record
      // they stored, checked the phone that "device_id" names.
      result.device = optionalText(body, "device_id").value_or("");
    }
    return result;
  } catch (...) {
    return RouteResult::failure(500, service_.unanswered("lan", std::current_exception()));
  }
}

RouteResult Routes::dispatch(const std::string& method, const std::string& path, const json& body,
                             const std::optional<Device>& device, std::string_view road, std::string_view from) {
  try {
    if (method == "GET") {
      if (path == "/v1/health") {
        return health();
      }
      if (path == "/v1/card") {
        return card();
      }
      if (path == "/v1/pending") {
        return pending(device);
      }
    } else if (method == "POST") {
      if (path == "/v1/pair") {
        return pair(body, from.empty() ? road : from);
      }
      if (path == "/v1/pair/confirm") {
        return confirm(body, from.empty() ? road : from);
      }
      if (path == "/v1/recover") {
        return recover(body, from.empty() ? road : from);
      }
      if (path == "/v1/approve") {
        return approve(body, device, road);
      }
      if (path == "/v1/deny") {
        return deny(body, road);
      }
      if (path == "/v1/allowance/end") {
        return endAllowance(body, device);
      }
      if (path == "/v1/cloud-key") {
        return cloudKey(body, device);
      }
      if (path == "/v1/secrets") {
        return announce(body, device);
      }
      if (path == "/v1/nudge/seen") {
        return nudgeSeen(body, device);
      }
    }
    if (method == "GET" && path.starts_with("/v1/request/")) {
      return request(path.substr(12));
    }
    return RouteResult::failure(404, "no such route");
  } catch (...) {
    return RouteResult::failure(500, service_.unanswered(road, std::current_exception()));
  }
}

std::optional<Device> Routes::authenticated(const json& body, const std::optional<Device>& device) {
  if (device) {
    return device;
  }
  // Read in place, so no copy of the secret is left to wipe.
  const std::string* id = kit::JsonValues::text(body, "device_id");
  const std::string* secret = kit::JsonValues::text(body, "device_secret");
  if (!id || !secret) {
    return std::nullopt;
  }
  return service_.devices().authenticate(*id, *secret);
}

OfferedKeys Routes::keys(const json& body) {
  const auto spki = base64(body, "public_key");
  if (!spki) {
    throw PairError::refused("that offer has no public key");
  }
  return OfferedKeys::make(*spki, base64(body, "public_key_pq"), base64(body, "cloud_public_key"));
}

RouteResult Routes::wrap(const Pairing::Paired& paired) {
  RouteResult result{200, {{"ok", true}, {"sealed", paired.sealed.asDictionary()}}};
  result.device = paired.device.deviceID;
  return result;
}

// --- The routes ---

RouteResult Routes::health() {
  const Config& config = service_.config();
  return {200,
          {{"ok", true},
           {"daemon_id", config.daemonID},
           {"host", config.host},
           {"addresses", service_.phoneAddresses()},
           {"cloud", config.cloud.enabled},
           {"version", 1}}};
}

RouteResult Routes::card() {
  try {
    return {200, service_.cardOffer()};
  } catch (...) {
    return RouteResult::failure(500, "this computer has no card");
  }
}

// The pending list reaches a phone in one sealed answer. Its longest entry
// is {"expires_at":-9223372036854775808,"request_id":"r0123456789abcdef"}
// and a comma, and the store keeps at most kMaxPending of them, which must
// leave most of the largest box to the nudge, the allowances and the reply
// around them.
constexpr std::size_t kLongestPendingEntry = 69;
static_assert(Store::kMaxPending * kLongestPendingEntry <= kit::CloudSeal::buckets.back() / 4);

RouteResult Routes::pending(const std::optional<Device>& device) {
  json list = json::array();
  for (const auto& stored : service_.pendingRequests()) {
    list.push_back({{"request_id", stored.id}, {"expires_at", stored.expiresAt}});
  }
  json out = {{"ok", true}, {"pending", std::move(list)}};
  if (const auto nudge = service_.nudges().current()) {
    out["nudge"] = nudge->asDictionary();
  }
  if (device) {
    json allowances = json::array();
    for (const auto& allowance : service_.openAllowances()) {
      if (allowance.deviceID == device->deviceID) {
        allowances.push_back(allowance.asDictionary(service_.clock()));
      }
    }
    out["allowances"] = std::move(allowances);
  }
  return {200, std::move(out)};
}

RouteResult Routes::pair(const json& body, std::string_view from) {
  const auto token = optionalText(body, "token");
  const auto deviceID = optionalText(body, "device_id");
  if (!token || !deviceID) {
    return RouteResult::failure(400, "that offer is missing something");
  }
  return attempt([&] {
    // A name of another type is refused rather than shown as "phone".
    const std::string name = Service::givenText(kit::JsonValues::member(body, "name"), "name").value_or("phone");
    const OfferedKeys offered = keys(body);
    const auto answer = service_.offerPairing(*token, *deviceID, name, offered, from);
    json out = {{"ok", true}, {"fingerprint", answer.fingerprint}, {"choices", answer.choices}};
    if (answer.fingerprintPQ) {
      out["fingerprint_pq"] = *answer.fingerprintPQ;
    }
    return RouteResult{200, std::move(out)};
  });
}

RouteResult Routes::confirm(const json& body, std::string_view from) {
  const auto token = optionalText(body, "token");
  const auto code = optionalText(body, "code");
  if (!token || !code) {
    return RouteResult::failure(400, "that confirmation is missing something");
  }
  return attempt([&] { return wrap(service_.confirmPairing(*token, *code, from)); });
}

RouteResult Routes::recover(const json& body, std::string_view from) {
  const auto code = optionalText(body, "code");
  // One refused before the service looks at a code is journaled here, as
  // the service journals the rest: where it came from, the record it named.
  const auto refused = [&](const char* why) { service_.refuseRecovery(optionalText(body, "device_id"), from, why); };
  if (!code) {
    refused("incomplete");
    return RouteResult::failure(400, "that recovery is missing something");
  }
  const std::string name = optionalText(body, "name").value_or("");
  return attempt([&] {
    OfferedKeys offered;
    try {
      offered = keys(body);
    } catch (const PairError&) {
      refused("bad-key");
      throw;
    }
    return wrap(service_.recoverPhone(*code, name, offered, optionalText(body, "device_id"), from));
  });
}

RouteResult Routes::approve(const json& body, const std::optional<Device>& device, std::string_view road) {
  const auto requestID = optionalText(body, "request_id");
  const auto deviceID = optionalText(body, "device_id");
  const auto digest = optionalText(body, "digest");
  const auto signature = optionalText(body, "signature");
  if (!requestID || !deviceID || !digest || !signature) {
    return RouteResult::failure(400, "that approval is missing something");
  }
  if (device && device->deviceID != *deviceID) {
    return RouteResult::failure(400, "that approval is not from the device that sent it");
  }
  const json* credential = kit::JsonValues::object(body, "credential");
  const json stamps = body.contains("timing") ? body.at("timing") : json();
  return attempt([&] {
    service_.approve(*requestID, *deviceID, *digest, *signature, optionalText(body, "signature_pq"), credential, road,
                     stamps);
    json out = {{"ok", true}, {"state", "approved"}};
    for (const auto& allowance : service_.openAllowances()) {
      if (allowance.requestID == *requestID) {
        out["allowed_until"] = allowance.until;
        out["seconds_left"] = allowance.secondsLeft(service_.clock());
        break;
      }
    }
    return RouteResult{200, std::move(out)};
  });
}

RouteResult Routes::deny(const json& body, std::string_view road) {
  const auto requestID = optionalText(body, "request_id");
  if (!requestID) {
    return RouteResult::failure(400, "no request named");
  }
  const json stamps = body.contains("timing") ? body.at("timing") : json();
  return attempt([&] {
    service_.deny(*requestID, road, stamps);
    return RouteResult{200, {{"ok", true}, {"state", "denied"}}};
  });
}

RouteResult Routes::endAllowance(const json& body, const std::optional<Device>& device) {
  if (!authenticated(body, device)) {
    return RouteResult::failure(400, kNotPaired);
  }
  const auto requestID = optionalText(body, "request_id");
  if (!requestID) {
    return RouteResult::failure(400, "no allowance named");
  }
  return {200, {{"ok", true}, {"ended", service_.endAllowance(*requestID, "phone")}}};
}

RouteResult Routes::cloudKey(const json& body, const std::optional<Device>& device) {
  const auto phone = authenticated(body, device);
  if (!phone) {
    return RouteResult::failure(400, kNotPaired);
  }
  const auto key = base64(body, "cloud_public_key");
  try {
    if (!key) {
      throw std::invalid_argument("no key");
    }
    crypto::XWingPublicKey::fromRaw(*key);
  } catch (const std::exception&) {
    return RouteResult::failure(400, "that is not an X-Wing public key");
  }
  return attempt([&] {
    service_.setCloudKey(phone->deviceID, *key);
    service_.devicesChanged();
    return RouteResult{200, {{"ok", true}}};
  });
}

RouteResult Routes::announce(const json& body, const std::optional<Device>& device) {
  const auto phone = authenticated(body, device);
  if (!phone) {
    return RouteResult::failure(400, kNotPaired);
  }
  const json* found = kit::JsonValues::objects(body, "secrets");
  if (found == nullptr) {
    return RouteResult::failure(400, "no list of secrets in that");
  }
  const auto& list = found->get_ref<const json::array_t&>();
  return attempt([&] {
    const auto announced = service_.announce(list, *phone, whole(body, "seq"));
    return RouteResult{200,
                       {{"ok", true}, {"added", announced.added}, {"count", list.size()}, {"stale", announced.stale}}};
  });
}

RouteResult Routes::nudgeSeen(const json& body, const std::optional<Device>& device) {
  if (!authenticated(body, device)) {
    return RouteResult::failure(400, kNotPaired);
  }
  const auto id = optionalText(body, "id");
  if (!id) {
    return RouteResult::failure(400, "no nudge named");
  }
  service_.nudgeSeen(*id);
  return {200, {{"ok", true}}};
}

RouteResult Routes::request(const std::string& id) {
  if (Ids::isID(id)) {
    const auto stored = service_.request(id);
    if (stored && stored->state == RequestState::pending) {
      try {
        return {200, service_.requestPayload(*stored)};
      } catch (...) {
        return RouteResult::failure(500, "that request could not be signed");
      }
    }
  }
  return RouteResult::failure(404, "no such request");
}

// --- The sealed route ---

RouteResult Routes::sealed(const json& body, std::string_view road, std::string_view from) {
  try {
    kit::CloudEnvelope envelope;
    try {
      envelope = kit::CloudEnvelope::fromObject(body);
    } catch (const std::exception&) {
      return RouteResult::failure(400, "that is not a sealed call");
    }
    if (envelope.kind != "call") {
      return RouteResult::failure(400, "that is not a sealed call");
    }

    // The device secret is decoded straight into wiped memory; the rest of
    // the call is read as JSON without it.
    std::optional<CloudCall::Opened> call;
    try {
      call = CloudCall::read(kit::CloudSeal::open(envelope, service_.identity().cloudKey()).view());
    } catch (const std::exception&) {
      call.reset();
    }
    if (!call) {
      return RouteResult::failure(400, "the box did not open");
    }

    std::optional<Device> phone;
    if (const auto id = call->deviceID(); id && call->secret) {
      const crypto::SecureBytes& secret = *call->secret;
      phone = service_.devices().authenticate(
          *id, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    }
    call->secret.reset();
    if (!phone) {
      return RouteResult::failure(400, kNotPaired);
    }
    switch (opened_.first(OpenedCalls::boxOf(envelope))) {
      case OpenedCalls::Seen::first:
        break;
      case OpenedCalls::Seen::repeated:
        return RouteResult::failure(400, OpenedCalls::kRepeated);
      case OpenedCalls::Seen::full:
        return RouteResult::failure(400, OpenedCalls::kFull);
    }
    const auto method = call->method();
    const auto path = call->path();
    if (!method || !path) {
      return RouteResult::failure(400, "that call has no route in it");
    }

    const RouteResult answer = dispatch(*method, *path, call->body(), phone, road, from);
    if (!phone->cloudKey) {
      return RouteResult::failure(400, "this device has registered no cloud key");
    }
    try {
      const std::string reply = CloudCall::replyText(answer);
      RouteResult sealedAnswer{
          200, kit::CloudSeal::seal(crypto::bytesOf(reply), *phone->cloudKey, "reply", envelope.id).asDictionary()};
      // The box held a paired phone's secret and was opened for the first
      // time, so whoever sent it is that phone, not one replaying its box.
      sealedAnswer.phone = true;
      sealedAnswer.device = phone->deviceID;
      return sealedAnswer;
    } catch (const std::exception&) {
      return RouteResult::failure(500, "the answer could not be sealed");
    }
  } catch (...) {
    return RouteResult::failure(500, service_.unanswered(road, std::current_exception()));
  }
}

}  // namespace vellacort::service
