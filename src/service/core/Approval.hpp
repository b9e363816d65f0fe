#pragma once
// Approval holds what the computer checks when a phone says yes to a request:
// the binding text that the phone's signatures and the computer's own cover, the
// credential kinds the computer knows how to attach, and the opening of the
// credential an approval carries, sealed to this run's cloud key for this
// one request. Service's approval handler calls it; the request payload
// signs the same binding.
//
// The credential's plaintext is read here by a small JSON reader of our
// own rather than the general one: every byte of the secret value it
// touches lives in a buffer that is wiped when released, so no copy of the
// value is left in freed memory, whatever the text held.
// Pure; callable from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "service/core/Store.hpp"

namespace vellacort::service::Approval {

// kCredentialKind is the envelope kind of a credential offer.
inline constexpr std::string_view kCredentialKind = "cred";

// Offer is the plaintext of a credential offer as far as the computer reads it.
// A key that is missing or holds a value of another type is nothing; of a
// key given twice the last counts. Other keys are skipped.
struct Offer {
  std::optional<std::string> requestID;      // "request_id"
  std::optional<std::string> name;           // "name"
  std::optional<std::string> kind;           // "kind"
  std::optional<crypto::SecureBytes> value;  // "value", as its UTF-8 bytes
  std::optional<std::int64_t> holdSeconds;   // "hold_seconds", an integer
  std::optional<std::int64_t> expiresAt;     // "expires_at", an integer
};

// Opened is a credential opened for one request.
struct Opened {
  std::string name;
  std::string kind;
  crypto::SecureBytes value;           // never empty
  std::optional<std::int64_t> expiry;  // when the phone wants the value gone, epoch seconds
  std::optional<std::int64_t> hold;    // a standing approval's window, present only when 1 or more
};

// binding is the text a phone signs to approve `request` and the computer signs
// when it shows it: "vellacort-v1", the daemon id, the request id, its
// digest, and its issue and expiry seconds in decimal, one per line, with
// no line feed after the last. Never fails.
crypto::Bytes binding(std::string_view daemonID, const StoredRequest& request);

// credentialKinds are the kinds of credential the computer knows how to attach:
// "bearer", "api_key", "basic" and "cookie", compared exactly.
const std::set<std::string, std::less<>>& credentialKinds();

// readOffer reads a credential offer's plaintext: strict JSON (RFC 8259,
// UTF-8) whose top level is an object, nested no deeper than 512. Nothing
// when the text is not one.
std::optional<Offer> readOffer(std::span<const std::uint8_t> plaintext);

// openCredential checks that `envelope` (an envelope's object form) is a
// credential sealed for `request`, opens it with `key` (this run's cloud
// key) and checks what it holds. Refusals are ServiceError::refused: "that
// is not a credential for this request", "the credential did not open",
// "that credential is for another request", "that credential is not the
// one asked for", "that credential has no value in it" and "that
// credential's kind is not one this computer knows". Every buffer that held the
// value is wiped, whether it opens or not, and so are the calling thread's
// vector registers.
Opened openCredential(const nlohmann::json& envelope, const StoredRequest& request, const crypto::XWingPrivateKey& key);

// deadline places the end the phone wants for an opened value
// (`expiresAt`, epoch seconds on the phone's clock) on this computer's
// clock, for an approval with the timing `stamps` that arrived at `nowMs`
// (epoch milliseconds here). Phones' and computers' clocks may differ by
// minutes or years, so when the stamps say when the phone posted the answer
// (its "posted_at", on the same clock as `expiresAt`), what was left of the
// offer's life then is counted from the arrival instead: the end comes as
// long after `nowMs` as it came after the posting, rounded up to the second.
// Without that stamp the phone's time is taken as it stands. Nothing when
// the phone named no end. An offer with no life left is refused
// (ServiceError::refused) rather than approved with nothing to spend: "that
// credential had run out on the phone before the phone sent it", or, judged
// by this computer's clock, "that credential had run out when it reached
// this computer: the phone's clock seems to be at least <span> behind this
// computer's …".
std::optional<std::int64_t> deadline(std::optional<std::int64_t> expiresAt, const nlohmann::json& stamps,
                                     std::int64_t nowMs);

}  // namespace vellacort::service::Approval
