/*
 * Builds the JSON bodies for approvals, denials and secret announcements, and reads lists of texts
 * from answers. Approvals and denials both pass through AnswerStamps::merged, which adds the
 * timing members last.
 */
#include "phone/RouteBodies.hpp"

#include <utility>

#include "kit/Base64.hpp"
#include "kit/JsonValues.hpp"
#include "phone/AnswerStamps.hpp"

namespace vellacort::phone::RouteBodies {

nlohmann::json approval(const VellacortRequest& request, std::string_view deviceID,
                        std::span<const std::uint8_t> signature,
                        std::optional<std::span<const std::uint8_t>> pqSignature, const nlohmann::json& stamps) {
  nlohmann::json body = {{"request_id", request.requestID},
                         {"digest", request.digest},
                         {"device_id", deviceID},
                         {"signature", kit::Base64::encode(signature)}};
  // Without a second signature the member is left out altogether, not sent as null.
  if (pqSignature) {
    body["signature_pq"] = kit::Base64::encode(*pqSignature);
  }
  return AnswerStamps::merged(std::move(body), stamps);
}

nlohmann::json denial(std::string_view requestID, const nlohmann::json& stamps) {
  return AnswerStamps::merged(nlohmann::json{{"request_id", requestID}}, stamps);
}

nlohmann::json announcement(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& secret : secrets) {
    list.push_back(secret.asDictionary());
  }
  // The JSON library makes an object of a braced list when each element is a pair that starts with
  // a text, as here.
  return {{"secrets", std::move(list)}, {"seq", seq}};
}

std::vector<std::string> texts(const nlohmann::json& answer, std::string_view key) {
  const nlohmann::json* member = kit::JsonValues::member(answer, key);
  // A missing member and one that is not a list of texts both give an empty list, so callers
  // cannot tell them apart.
  return member != nullptr ? kit::JsonValues::texts(*member).value_or(std::vector<std::string>{})
                           : std::vector<std::string>{};
}

}  // namespace vellacort::phone::RouteBodies
