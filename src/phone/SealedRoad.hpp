#pragma once
// SealedRoad is the phone's client of the service's one sealed LAN route,
// which carries every everyday call under the default configuration. It
// fetches the computer's signed card in the clear and trusts it only when it
// verifies under the computer keys pinned at pairing and names the paired
// daemon id; the card carries the computer's X-Wing key, made fresh each time
// its service starts. Each call is an inner object (the device id and
// secret, the route's method, path and body) sealed to that key as an
// envelope of kind "call" with a fresh id and posted to "v1/sealed"; the
// computer answers with an envelope of kind "reply" under the same id, sealed to
// this phone's X-Wing key, around the route's own answer. A credential
// that goes with an approval is sealed once more on its own, as kind
// "cred" named by the request id. The device secret travels only inside
// sealed calls.
//
// The mutex guards the held card only; it is never held across a network
// exchange, so calls run side by side. Two calls that both find no card
// both fetch one, and the later store wins; each call goes on with the
// card it read or fetched itself. Callable from any thread; `http`, `clock`
// and `random` must outlive the road.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "kit/CloudCard.hpp"
#include "phone/AnswerStamps.hpp"
#include "phone/CredentialOffer.hpp"
#include "phone/HTTPClient.hpp"
#include "phone/PendingList.hpp"
#include "phone/SecretAnnouncement.hpp"
#include "phone/VellacortRequest.hpp"
#include "platform/Clock.hpp"

namespace vellacort::phone {

class SealedRoad {
 public:
  // kRequestTimeout is the longest any one exchange may take.
  static constexpr double kRequestTimeout = 60;

  // Paired is what the road knows of its computer from pairing.
  struct Paired {
    std::string daemonID;
    std::string deviceID;
    crypto::SecureBytes deviceSecret;
    crypto::Bytes pinnedDaemonSPKI;               // the computer's P-256 key, SPKI DER
    std::optional<crypto::Bytes> pinnedDaemonPQ;  // the computer's raw ML-DSA-65 key, when it has one
  };

  // SealedRoad talks to `base` for the phone described by `paired`, whose
  // X-Wing key is `cloudKey`; it starts without a card.
  SealedRoad(std::string base, Paired paired, crypto::XWingPrivateKey cloudKey, double timeout, HTTPClient& http,
             const platform::Clock& clock = platform::Clock::system(),
             crypto::RandomSource& random = crypto::Random::system());
  // fromAddress makes a road from an address as a person types it, or
  // nothing when the text makes no URL.
  static std::unique_ptr<SealedRoad> fromAddress(std::string_view address, Paired paired,
                                                 crypto::XWingPrivateKey cloudKey, double timeout, HTTPClient& http,
                                                 const platform::Clock& clock = platform::Clock::system(),
                                                 crypto::RandomSource& random = crypto::Random::system());
  SealedRoad(const SealedRoad&) = delete;
  SealedRoad& operator=(const SealedRoad&) = delete;

  const std::string& base() const { return base_; }
  const std::string& deviceID() const { return paired_.deviceID; }
  const crypto::Bytes& pinnedDaemonSPKI() const { return paired_.pinnedDaemonSPKI; }
  const std::optional<crypto::Bytes>& pinnedDaemonPQ() const { return paired_.pinnedDaemonPQ; }

  // refreshCard fetches "v1/card" in the clear, tests it (card) and holds
  // it; a failure leaves the held card as it was.
  kit::CloudCard refreshCard();
  // currentCard gives the held card, fetching one when none is held.
  kit::CloudCard currentCard();
  // card reads and tests a card answer against the pinned keys and the
  // paired daemon id: RequestError::malformed("that computer's card came
  // back wrong") when a member is missing, notFromMyDaemon when it does not verify
  // or names another computer.
  static kit::CloudCard card(const nlohmann::json& reply, std::string_view daemonID,
                             std::span<const std::uint8_t> pinnedDaemonSPKI,
                             std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ);

  // plain makes one exchange in the clear with `path` (no leading "/"):
  // POST with a body, GET without. With `expectOK` the answer must have
  // "ok" true, else RequestError::daemon with its "error" or "the
  // computer refused". Transport and JSON failures go up unchanged.
  nlohmann::json plain(std::string_view path, const std::optional<nlohmann::json>& body, bool expectOK);
  // call makes one sealed call of `method` on `path` (with a leading "/")
  // and gives the route's answer when its "ok" is true.
  nlohmann::json call(std::string_view method, std::string_view path,
                      const std::optional<nlohmann::json>& body = std::nullopt);

  // pending asks "/v1/pending" and reads it at the clock's time.
  PendingList pending();
  // nudgeSeen tells the computer the nudge `id` was seen.
  void nudgeSeen(std::string_view id);
  // request fetches one request and checks it against the pinned keys.
  VellacortRequest request(std::string_view requestID);
  // approve posts the two signatures, the stamps and, when given, the
  // credential sealed for the computer as kind "cred" under the request's id.
  // Nothing is sent when anything before the send fails.
  void approve(const VellacortRequest& request, std::span<const std::uint8_t> signature,
               std::optional<std::span<const std::uint8_t>> pqSignature, const CredentialOffer* credential,
               std::optional<double> drawnAt, DrawnFrom drawnFrom);
  // endAllowance ends the standing approval opened by `requestID`.
  void endAllowance(std::string_view requestID);
  // deny posts a denial with the stamps.
  void deny(const VellacortRequest& request, std::optional<double> drawnAt, DrawnFrom drawnFrom);
  // announce sends the secrets the phone holds with sequence number `seq`
  // and gives the names the computer newly added (empty when it named none).
  std::vector<std::string> announce(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq);
  // registerCloudKey gives the computer a new X-Wing public key for this phone.
  void registerCloudKey(std::span<const std::uint8_t> cloudPublicKey);

 private:
  crypto::SecureBytes inner(const std::string& method, const std::string& path, const nlohmann::json& body) const;

  const std::string base_;
  const Paired paired_;
  const crypto::XWingPrivateKey cloudKey_;
  const double timeout_;
  HTTPClient& http_;
  const platform::Clock& clock_;
  crypto::RandomSource& random_;

  std::mutex mutex_;  // guards card_
  std::optional<kit::CloudCard> card_;
};

}  // namespace vellacort::phone
