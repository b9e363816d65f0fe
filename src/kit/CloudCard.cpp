/*
 * Writes a signed card as JSON and reads one back against pinned keys. Both directions go through
 * message, so the signer and the verifier work on the same bytes: the context, the daemon id, the
 * key text and the time. read checks the shape of the fields first and the signatures after, and
 * answers a malformed card or a failed signature alike with nothing.
 */
#include "kit/CloudCard.hpp"

#include <nlohmann/json.hpp>

#include "crypto/CryptoError.hpp"
#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonWriter.hpp"

namespace vellacort::kit {
namespace {

// Null stands for a missing member and for one that is not text. The pointer refers into object
// and is valid while that lives unchanged.
const std::string* textAt(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return nullptr;
  }
  return &it->get_ref<const std::string&>();
}

}  // namespace

crypto::Bytes CloudCard::message(std::string_view daemonID, std::string_view keyB64, std::int64_t at) {
  std::string text;
  // Three bars and at most 20 characters for a signed 64-bit number make 23, so 24 leaves enough
  // room.
  text.reserve(context.size() + daemonID.size() + keyB64.size() + 24);
  text += context;
  text += '|';
  text += daemonID;
  text += '|';
  text += keyB64;
  text += '|';
  text += std::to_string(at);
  return crypto::Bytes(text.begin(), text.end());
}

std::string CloudCard::json(std::string_view daemonID, std::span<const std::uint8_t> key, std::int64_t at,
                            const Signer& sign, const Signer& signPQ) {
  const std::string keyB64 = Base64::encode(key);
  const crypto::Bytes signed_ = message(daemonID, keyB64, at);
  const crypto::Bytes signature = sign(signed_);
  nlohmann::json card = {
      {"at", at}, {"daemon_id", std::string(daemonID)}, {"key", keyB64}, {"sig", Base64::encode(signature)}};
  // An empty signPQ leaves sig_pq out, and read then refuses the card wherever a post-quantum key
  // is pinned. Both signatures cover the same bytes.
  if (signPQ) {
    card["sig_pq"] = Base64::encode(signPQ(signed_));
  }
  return JsonWriter::write(card);
}

std::optional<CloudCard> CloudCard::read(std::string_view text, std::span<const std::uint8_t> pinnedDaemonSPKI,
                                         std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ) {
  nlohmann::json card;
  try {
    card = JsonReader::read(text);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
  if (!card.is_object()) {
    return std::nullopt;
  }
  const std::string* daemonID = textAt(card, "daemon_id");
  const std::string* keyB64 = textAt(card, "key");
  if (daemonID == nullptr || keyB64 == nullptr) {
    return std::nullopt;
  }
  auto key = Base64::decode(*keyB64);
  // is_number_integer accepts unsigned numbers too, so the size test is needed: 2^63 would
  // otherwise turn negative in the conversion to a signed time.
  const auto at = card.find("at");
  // A whole number beyond the signed 64-bit range is no card's time.
  if (!key || at == card.end() || !at->is_number_integer() ||
      (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return std::nullopt;
  }
  const std::int64_t when = at->get<std::int64_t>();
  const std::string* sigB64 = textAt(card, "sig");
  const auto sig = sigB64 != nullptr ? Base64::decode(*sigB64) : std::nullopt;
  if (!sig) {
    return std::nullopt;
  }
  try {
    const auto pinned = crypto::P256PublicKey::fromDer(pinnedDaemonSPKI);
    crypto::XWingPublicKey::fromRaw(*key);  // only proves the bytes are a key
    // The message is built from the key text as received, not re-encoded.
    const crypto::Bytes signed_ = message(*daemonID, *keyB64, when);
    if (!pinned.verify(*sig, signed_)) {
      return std::nullopt;
    }
    // A pinned post-quantum key makes sig_pq mandatory in addition to sig; without one the field
    // is not looked at.
    if (pinnedDaemonPQ) {
      const std::string* pqB64 = textAt(card, "sig_pq");
      const auto pqSig = pqB64 != nullptr ? Base64::decode(*pqB64) : std::nullopt;
      if (!pqSig) {
        return std::nullopt;
      }
      const auto pinnedPQ = crypto::MlDsa65PublicKey::fromRaw(*pinnedDaemonPQ);
      if (!pinnedPQ.verify(*pqSig, signed_)) {
        return std::nullopt;
      }
    }
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
  // daemonID points into card, which ends with this call, so the id is copied out.
  return CloudCard{*daemonID, std::move(*key), when};
}

}  // namespace vellacort::kit
