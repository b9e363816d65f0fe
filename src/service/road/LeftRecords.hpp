#pragma once
// LeftRecords builds the records the computer leaves in the cloud zone for its
// phones, besides replies: its card, which tells a phone the computer's cloud key
// under the computer's signature; a notice of each new request, so a phone away
// from home learns of it and fetches it; and nudges, which ask a phone to do
// something. A notice or nudge is sealed once per phone with a cloud key,
// under a record id that ends in that phone's fingerprint, so the seal binds
// each copy to its phone and its kind. The cloud road puts what these give.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/Cloud.hpp"
#include "kit/CloudRecord.hpp"
#include "service/road/Devices.hpp"

namespace vellacort::service::LeftRecords {

// kCardLifeMs is how long a card record lives: 30 days in milliseconds.
inline constexpr double kCardLifeMs = 2592000000.0;
// kFingerprintTail is how many characters of a phone's fingerprint end its record id.
inline constexpr std::size_t kFingerprintTail = 9;

// card is the card record: named "card-" and `pair`, to the phone, of kind
// "card", carrying the card's JSON text unsealed, made at `atMs` and living
// kCardLifeMs.
kit::CloudRecord card(const std::string& pair, std::string cardText, double atMs);

// recordID is `id`, "-" and the first kFingerprintTail characters of the
// fingerprint of `phone`'s P-256 key: the name of that phone's copy past
// its kind, and the id its envelope is sealed with.
std::string recordID(std::string_view id, const Device& phone);

// notice is the plaintext of a request's notice: "request_id" and the
// signed request object the phone would fetch.
nlohmann::json notice(const std::string& requestID, const nlohmann::json& payload);
// nudge is the plaintext of a nudge: "nudge" holding the nudge as the phone sees it.
nlohmann::json nudge(const nlohmann::json& nudge);

// sealed writes `fields` as JSON and seals a copy to every phone of
// `phones` that has a cloud key, in their order, with the kind's word and
// the phone's record id: one record per copy, named Cloud::name(kind,
// record id), with `pair`, to the phone, made at `atMs` and expiring at
// `expiresMs`. A phone whose copy cannot be sealed gets none. It gives
// nothing when `fields` cannot be written, and an empty list when no phone
// got a copy.
std::optional<std::vector<kit::CloudRecord>> sealed(const nlohmann::json& fields, kit::Cloud::Kind kind,
                                                    std::string_view id, const std::string& pair,
                                                    const std::vector<Device>& phones, double atMs, double expiresMs);

}  // namespace vellacort::service::LeftRecords
