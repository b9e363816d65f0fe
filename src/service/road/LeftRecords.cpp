#include "service/road/LeftRecords.hpp"

#include <exception>
#include <utility>

#include "crypto/SecureBytes.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonWriter.hpp"

namespace vellacort::service::LeftRecords {

using nlohmann::json;

kit::CloudRecord card(const std::string& pair, std::string cardText, double atMs) {
  return {kit::Cloud::name(kit::Cloud::Kind::card, pair),
          pair,
          kit::Cloud::Side::phone,
          kit::Cloud::Kind::card,
          std::move(cardText),
          atMs,
          atMs + kCardLifeMs};
}

std::string recordID(std::string_view id, const Device& phone) {
  // A fingerprint is ASCII, so its first characters are its first bytes.
  return std::string(id) + "-" + phone.fingerprint().substr(0, kFingerprintTail);
}

json notice(const std::string& requestID, const json& payload) {
  return {{"request_id", requestID}, {"payload", payload}};
}

json nudge(const json& nudge) { return {{"nudge", nudge}}; }

std::optional<std::vector<kit::CloudRecord>> sealed(const json& fields, kit::Cloud::Kind kind, std::string_view id,
                                                    const std::string& pair, const std::vector<Device>& phones,
                                                    double atMs, double expiresMs) {
  std::string text;
  try {
    text = kit::JsonWriter::write(fields);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<kit::CloudRecord> records;
  for (const Device& phone : phones) {
    if (!phone.cloudKey) {
      continue;
    }
    const std::string copyID = recordID(id, phone);
    try {
      const auto envelope =
          kit::CloudSeal::seal(crypto::bytesOf(text), *phone.cloudKey, kit::Cloud::toString(kind), copyID);
      records.emplace_back(kit::Cloud::name(kind, copyID), pair, kit::Cloud::Side::phone, kind, envelope.json(), atMs,
                           expiresMs);
    } catch (const std::exception&) {
      continue;  // this phone's key will not take a seal; the others still get their copies
    }
  }
  return records;
}

}  // namespace vellacort::service::LeftRecords
