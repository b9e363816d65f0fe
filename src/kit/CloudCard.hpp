#pragma once
// CloudCard is the computer's card: its daemon id, its current X-Wing public key
// (made fresh on every start) and when the card was made, signed with the
// computer's long-lived P-256 key and, where it has one, its ML-DSA-65 key. The
// computer's identity writes it when the cloud loop publishes it; a phone reads
// it and accepts it only when the signatures verify under the keys it
// pinned at pairing, then seals its cloud calls to the card's key.
// Values are plain; every member is pure and callable from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/SecureBytes.hpp"

namespace vellacort::kit {

struct CloudCard {
  std::string daemonID;  // the computer's daemon id
  crypto::Bytes key;     // the raw X-Wing public key
  std::int64_t at = 0;   // when the card was made, whole epoch seconds

  bool operator==(const CloudCard&) const = default;

  // context opens every signed card message.
  static constexpr std::string_view context = "vellacort-cloud-card";

  // A Signer takes the message bytes and gives a signature, or throws.
  using Signer = std::function<crypto::Bytes(std::span<const std::uint8_t>)>;

  // message gives the signed text "vellacort-cloud-card|<daemon id>|<key as
  // base64>|<at in decimal>", as bytes.
  static crypto::Bytes message(std::string_view daemonID, std::string_view keyB64, std::int64_t at);

  // json gives the card's text: {"at", "daemon_id", "key", "sig"} and, when
  // `signPQ` is given, "sig_pq", with sorted keys and "/" written "\/".
  // `sign` gives a DER P-256 signature and `signPQ` an ML-DSA-65 one; what
  // either throws is thrown, and `signPQ` is not called when `sign` threw.
  static std::string json(std::string_view daemonID, std::span<const std::uint8_t> key, std::int64_t at,
                          const Signer& sign, const Signer& signPQ = nullptr);

  // read gives the card `text` holds when its P-256 signature verifies
  // under `pinnedDaemonSPKI` (SPKI DER) and, when `pinnedDaemonPQ` (a raw
  // ML-DSA-65 key) is given, its "sig_pq" is present and verifies under
  // that. Any defect gives nothing, and no reason. It does not judge the
  // daemon id or the age of the card.
  static std::optional<CloudCard> read(std::string_view text, std::span<const std::uint8_t> pinnedDaemonSPKI,
                                       std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ);
};

}  // namespace vellacort::kit
