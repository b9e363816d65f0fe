#pragma once
// DaemonClient is the phone's plain HTTP client of one paired computer's service
// on the local network: the health check, the pairing exchange (offer,
// confirmation, recovery with a code; their sealed answers are opened by
// unwrap and read by Pairing) and plain forms of the everyday routes. Under
// the service's default configuration the everyday routes travel on the
// sealed road instead, and the service refuses their plain forms here; the
// client reports that refusal like any other. The device secret is never
// sent on this road: the one call that would carry it in the clear (the
// nudge-seen notice) is the sealed road's alone.
//
// A reply counts as a success only when it is a JSON object whose "ok" is
// true; the HTTP status is never the test. Each operation is one exchange;
// nothing is retried, cached or queued.
// Holds only its base URL and references; copies are as good as the
// original, and operations may run from many threads at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "phone/AnswerStamps.hpp"
#include "phone/HTTPClient.hpp"
#include "phone/Pairing.hpp"
#include "phone/PendingList.hpp"
#include "phone/VellacortRequest.hpp"
#include "platform/Clock.hpp"

namespace vellacort::phone {

class DaemonClient {
 public:
  // kRequestTimeout is the longest any one exchange may take, whatever
  // time-out the caller gives.
  static constexpr double kRequestTimeout = 60;

  struct Health {
    std::string daemonID;  // "?" when the computer gave none
    std::string host;
    std::int64_t version = 0;
    bool cloud = false;
  };

  struct PairOffer {
    std::string fingerprint;                   // the computer's fingerprint of the offered P-256 key
    std::optional<std::string> fingerprintPQ;  // of the offered ML-DSA-65 key, where it made one
    std::vector<std::string> choices;          // the three two-digit codes, one of them on the computer
  };

  // DaemonClient talks to `base` ("http://host:port") with `timeout`
  // seconds per exchange (at most kRequestTimeout). `http` and `clock`
  // must outlive the client and its copies.
  DaemonClient(std::string base, double timeout, HTTPClient& http,
               const platform::Clock& clock = platform::Clock::system());
  // fromAddress makes a client from an address as a person types it (see
  // BaseURL::fromAddress), or nothing when the text makes no URL.
  static std::optional<DaemonClient> fromAddress(std::string_view address, double timeout, HTTPClient& http,
                                                 const platform::Clock& clock = platform::Clock::system());

  const std::string& base() const { return base_; }

  // health asks "v1/health".
  Health health() const;
  // pending asks "v1/pending" and reads it at the clock's time.
  PendingList pending() const;
  // request fetches "v1/request/<id>" and checks it against the computer's
  // pinned keys (VellacortRequest::fromDaemon).
  VellacortRequest request(std::string_view requestID, std::span<const std::uint8_t> pinnedDaemonSPKI,
                           std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ) const;
  // approve posts the phone's two signatures over `request`'s binding
  // ("signature_pq" only when given) with the timing stamps.
  void approve(const VellacortRequest& request, std::string_view deviceID, std::span<const std::uint8_t> signature,
               std::optional<std::span<const std::uint8_t>> pqSignature, std::optional<double> drawnAt,
               DrawnFrom drawnFrom) const;
  // deny posts a denial of `request` with the timing stamps.
  void deny(const VellacortRequest& request, std::optional<double> drawnAt, DrawnFrom drawnFrom) const;

  // pair offers the phone's keys with the link's token; it throws
  // RequestError::malformed("the pairing offer came back wrong") when the
  // answer lacks a fingerprint or exactly three choices.
  PairOffer pair(std::string_view token, std::string_view deviceID, std::string_view name,
                 std::span<const std::uint8_t> publicKeyDER, std::span<const std::uint8_t> pqPublicKey,
                 std::span<const std::uint8_t> cloudPublicKey) const;
  // confirm sends the code the person picked and reads the sealed answer.
  // The computer's P-256 key in the answer must have the fingerprint the link
  // carried (`linkFingerprint`), else it throws RequestError::malformed
  // ("that pairing answer is not from the computer in the link"): without that
  // check anyone on the network could answer as the computer.
  Pairing confirm(std::string_view token, std::string_view code, std::string_view deviceID,
                  const crypto::XWingPrivateKey& unsealWith, std::string_view linkFingerprint) const;
  // recover takes over this phone's record with a recovery code and fresh
  // keys; "device_id" is sent only when `deviceID` is not empty.
  Pairing recover(std::string_view deviceID, std::string_view code, std::string_view name,
                  std::span<const std::uint8_t> publicKeyDER, std::span<const std::uint8_t> pqPublicKey,
                  std::span<const std::uint8_t> cloudPublicKey, const crypto::XWingPrivateKey& unsealWith) const;

  // call makes one exchange: POST `path` (no leading "/") with `body`, or
  // GET without one, and gives the answer object when its "ok" is true.
  // Transport failures (URLError) and unreadable JSON (kit::JsonReadError)
  // go up unchanged; any other answer is a RequestError::daemon.
  nlohmann::json call(std::string_view path, const std::optional<nlohmann::json>& body = std::nullopt) const;

  // unwrap opens the sealed pairing answer of a confirmation or recovery
  // with the phone's X-Wing key and gives its inner object; an empty
  // `deviceID` accepts any envelope id. It throws RequestError::malformed,
  // kit::SealedError or crypto::CryptoError.
  static nlohmann::json unwrap(const nlohmann::json& reply, const crypto::XWingPrivateKey& key,
                               std::string_view deviceID);

 private:
  Pairing paired(const nlohmann::json& reply, const crypto::XWingPrivateKey& key, std::string_view deviceID) const;

  std::string base_;
  double timeout_;
  HTTPClient* http_;
  const platform::Clock* clock_;
};

}  // namespace vellacort::phone
