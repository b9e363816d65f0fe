#include "service/road/CloudCall.hpp"

#include <cmath>

#include <exception>
#include <utility>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/Cloud.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/SecretText.hpp"

namespace vellacort::service::CloudCall {

using nlohmann::json;

bool bound(const kit::CloudRecord& record, const kit::CloudEnvelope& envelope) {
  const auto call = kit::Cloud::Kind::call;
  return record.kind == kit::Cloud::toString(call) && record.name == kit::Cloud::name(call, envelope.id);
}

std::optional<std::string> Opened::deviceID() const { return kit::JsonValues::optionalText(fields, "device_id"); }

std::optional<crypto::Bytes> Opened::replyKey() const {
  const std::string* text = kit::JsonValues::text(fields, "reply_to");
  if (text == nullptr) {
    return std::nullopt;
  }
  auto key = kit::Base64::decode(*text);
  if (!key) {
    return std::nullopt;
  }
  try {
    crypto::XWingPublicKey::fromRaw(*key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return key;
}

std::optional<std::string> Opened::method() const { return kit::JsonValues::optionalText(fields, "method"); }

std::optional<std::string> Opened::path() const { return kit::JsonValues::optionalText(fields, "path"); }

namespace {

std::optional<double> finiteNumber(const json& fields, std::string_view key) {
  const json* found = kit::JsonValues::member(fields, key);
  if (found == nullptr || !found->is_number() || !std::isfinite(found->get<double>())) {
    return std::nullopt;
  }
  return found->get<double>();
}

// expiresWith is the expiry of a record made at `atMs` for `call`; see reply.
double expiresWith(const kit::CloudRecord& call, double atMs) {
  // Written out rather than std::clamp, so that a time that is not a number
  // reads as the retention.
  const double longest = atMs + kit::Cloud::retentionMs;
  if (!(call.expires <= atMs)) {  // later than now, or not a number
    return call.expires < longest ? call.expires : longest;
  }
  // The call is past its expiry by this computer's clock: its phone's clock
  // is behind. The phone's two times differ as its own clock runs, so the
  // record lives as long from now as the call was to live from its putting.
  const double lifetime = call.expires - call.at;
  if (!(lifetime > 0)) {
    return atMs;
  }
  return atMs + lifetime < longest ? atMs + lifetime : longest;
}

}  // namespace

std::optional<double> Opened::putAt() const { return finiteNumber(fields, "put_at"); }

std::optional<double> Opened::answerBy() const { return finiteNumber(fields, "answer_by"); }

json Opened::body() const {
  const json* found = kit::JsonValues::object(fields, "body");
  return found != nullptr ? *found : json::object();
}

std::optional<Opened> read(std::span<const std::uint8_t> plaintext) {
  kit::SecretText::Taken taken;
  try {
    taken = kit::SecretText::take(plaintext, "device_secret");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!taken.rest.is_object()) {
    return std::nullopt;
  }
  return Opened{std::move(taken.rest), std::move(taken.secret)};
}

std::string replyText(const RouteResult& result) {
  return kit::JsonWriter::write({{"status", result.status}, {"payload", result.payload}});
}

kit::CloudRecord reply(const kit::CloudRecord& call, const std::string& callID, std::string body, double atMs) {
  return {kit::Cloud::name(kit::Cloud::Kind::reply, callID),
          call.pair,
          kit::Cloud::Side::phone,
          kit::Cloud::Kind::reply,
          std::move(body),
          atMs,
          expiresWith(call, atMs)};
}

kit::CloudRecord claim(const kit::CloudRecord& call, const std::string& callID, double atMs) {
  return {kit::Cloud::name(kit::Cloud::Kind::claim, callID),
          call.pair,
          kit::Cloud::Side::phone,
          kit::Cloud::Kind::claim,
          "{}",
          atMs,
          expiresWith(call, atMs)};
}

}  // namespace vellacort::service::CloudCall
