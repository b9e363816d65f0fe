#pragma once
// RouteBodies builds the bodies of the phone's everyday calls and reads the
// lists in their answers, the same whichever road carries them: the sealed
// LAN road and the cloud transport send these bodies to the same routes.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/SecretAnnouncement.hpp"
#include "phone/VellacortRequest.hpp"

namespace vellacort::phone::RouteBodies {

// approval gives the approval without its credential: "request_id",
// "digest", "device_id", "signature" and, when given, "signature_pq" (both
// base64), with the timing `stamps` merged in.
nlohmann::json approval(const VellacortRequest& request, std::string_view deviceID,
                        std::span<const std::uint8_t> signature,
                        std::optional<std::span<const std::uint8_t>> pqSignature, const nlohmann::json& stamps);

// denial gives {"request_id"} with the timing `stamps` merged in.
nlohmann::json denial(std::string_view requestID, const nlohmann::json& stamps);

// announcement gives {"secrets": one entry per secret in order, "seq"}.
nlohmann::json announcement(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq);

// texts gives the answer's member `key` when it is a list of texts, else
// an empty list.
std::vector<std::string> texts(const nlohmann::json& answer, std::string_view key);

}  // namespace vellacort::phone::RouteBodies
