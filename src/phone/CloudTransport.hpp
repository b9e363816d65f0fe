#pragma once
// CloudTransport is the phone's road to its computer through the person's cloud
// when the computer is not on the same network. Each call the phone would make
// to a LAN route is written as a "call" record: the phone's device id and
// secret, the key to answer to, and the route's method, path and body,
// sealed to the X-Wing key on the computer's signed card. The computer's cloud loop
// answers with a "reply" record sealed to this phone's key, which a drain
// of the store's changes picks up; the drain deletes what it consumed.
// While waiting the caller naps between drains, and poke (a push from the
// cloud) ends every nap at once.
//
// The card is read when the transport is made, and again before each call
// is sealed when its record is no longer the one read: a computer that
// restarted has a new X-Wing key and cannot open calls sealed to the old
// one, so a call goes to the new card from the first. A new card that a
// drain shows while a call waits (the computer restarted after the call
// was put, before it could open it) has the call sealed again to it at
// once, under the same name: nothing of the first was opened, so nothing
// is done twice. A call unanswered reads the card again too.
//
// One mutex guards the kept state; it is never held while the store is
// called or while a caller naps, so several calls run side by side, each
// waiting for its own reply, and whichever drains files every reply that
// has come. Each nap sleeps on a thread of its own; destroying the
// transport waits for those sleeps to end. `store`, `clock`, `sleeper` and
// `random` must outlive the transport.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudStore.hpp"
#include "phone/AnswerStamps.hpp"
#include "phone/CredentialOffer.hpp"
#include "phone/PendingList.hpp"
#include "phone/SecretAnnouncement.hpp"
#include "phone/VellacortRequest.hpp"
#include "platform/Clock.hpp"
#include "platform/Sleeper.hpp"

namespace vellacort::phone {

class CloudTransport {
 public:
  // The two sentences of this road's own failures.
  static constexpr const char* kNoCard = "no believable card in the cloud folder for that computer";
  // A call whose wait ends is withdrawn: its record is removed, then the
  // computer's claim on it is looked for (kit/Cloud.hpp), then its reply.
  // kTimedOut is said only when the removal went through and no claim was
  // there, so the computer cannot carry the call out; the computer also
  // carries out no call it finds past the end of the wait the call names
  // ("put_at" and "answer_by", sealed with it). A reply found then is the
  // call's answer after all.
  static constexpr const char* kTimedOut =
      "the computer did not answer through the cloud folder in time; the call was withdrawn and will not be carried "
      "out";
  // kMayHaveActed is the sentence of a call withdrawn too late (the
  // computer had claimed it) or whose withdrawal the folder did not let
  // through (its lock held past the wait, a write stalled): the computer
  // may have read it and acted.
  static constexpr const char* kMayHaveActed =
      "the cloud folder did not let the answer through in time; the computer may have acted on it — look before "
      "asking again";

  // kReplies and kTaken bound the replies kept uncollected and the names
  // remembered as consumed.
  static constexpr std::size_t kReplies = 32;
  static constexpr std::size_t kTaken = 256;

  // Paired is what the transport knows of its computer and itself from pairing.
  struct Paired {
    std::string deviceID;
    crypto::SecureBytes deviceSecret;
    crypto::Bytes pinnedDaemonSPKI;               // the computer's P-256 key, SPKI DER
    std::optional<crypto::Bytes> pinnedDaemonPQ;  // the computer's raw ML-DSA-65 key, when it has one
  };

  // connect readies `store` with the phone's subscriptions, reads the computer's
  // card and checks it against the pinned keys. The store's errors go up
  // unchanged; a missing or unbelievable card is RequestError::unreachable
  // (kNoCard).
  static std::unique_ptr<CloudTransport> connect(kit::CloudStore& store, Paired paired, crypto::XWingPrivateKey myKey,
                                                 const platform::Clock& clock = platform::Clock::system(),
                                                 platform::Sleeper& sleeper = platform::Sleeper::system(),
                                                 crypto::RandomSource& random = crypto::Random::system());

  CloudTransport(kit::CloudStore& store, std::string pair, Paired paired, crypto::XWingPrivateKey myKey,
                 kit::CloudCard card, const platform::Clock& clock, platform::Sleeper& sleeper,
                 crypto::RandomSource& random);
  ~CloudTransport();
  CloudTransport(const CloudTransport&) = delete;
  CloudTransport& operator=(const CloudTransport&) = delete;

  // pair is the computer's fingerprint that every record of this road carries.
  const std::string& pair() const { return pair_; }
  kit::CloudCard card() const;
  double replyTimeout() const;
  double pollEvery() const;
  // configure replaces each time given. A time that is not finite, or is
  // negative, is taken as 0; a nap is never longer than a day.
  void configure(std::optional<double> replyTimeout, std::optional<double> pollEvery);

  // call makes one exchange with the LAN route `method` `path` (with a
  // leading "/") and gives the route's answer when its status is 200 and
  // its "ok" is true; otherwise RequestError::daemon with its "error" or
  // "the computer refused". No reply within replyTimeout is
  // RequestError::unreachable (kTimedOut or kMayHaveActed, as the
  // withdrawal found), after which the card is read again. Sealing and
  // store errors go up unchanged.
  nlohmann::json call(std::string_view method, std::string_view path,
                      const nlohmann::json& body = nlohmann::json::object());

  // poke is the entry for a push: it ends every nap at once, then drains,
  // ignoring a failed drain.
  void poke();

  // What the computer left for this phone: request notices (each a request
  // already signed, so it needs no fetch) and nudges, kept by the drain
  // until collected here. A request that fails its checks against the
  // pinned keys is left out wherever it came from.
  //
  // kFetched bounds the requests openRequests fetches one by one.
  static constexpr std::size_t kFetched = 10;
  // openRequests asks for the pending list, then gives its requests (the
  // first kFetched, from the notices where they came, else fetched; a row
  // that cannot be fetched is left out), then the notices the list did not
  // name, the list's nudge or else the first kept one, and the list's
  // allowances. It collects every notice and nudge kept.
  OpenRequests openRequests();
  // quickRequests gives only what the cloud already delivered, and no
  // allowances; nothing when no notice or nudge is waiting.
  std::optional<OpenRequests> quickRequests();
  // notifiedRequest reads the notice record `name` at once and consumes
  // it; nothing when it is not a notice for this phone or fails its checks.
  // The store's error goes up.
  std::optional<VellacortRequest> notifiedRequest(const std::string& name);
  // anythingNew drains, ignoring a failure, and tells whether notices or
  // nudges wait to be collected.
  bool anythingNew();
  // nextRequest waits up to `seconds` for a notice and gives its request.
  std::optional<VellacortRequest> nextRequest(double seconds);

  // The phone's operations, each one call of the route of the same name.
  void nudgeSeen(std::string_view id);
  // addresses gives the computer's network addresses, empty when it names none.
  std::vector<std::string> addresses();
  // request fetches one request and checks it against the pinned keys.
  VellacortRequest request(std::string_view requestID);
  // approve posts the two signatures, the stamps and, when given, the
  // credential sealed to the card's key as kind "cred" under the request's
  // id. Nothing is sent when anything before the send fails.
  void approve(const VellacortRequest& request, std::span<const std::uint8_t> signature,
               std::optional<std::span<const std::uint8_t>> pqSignature, const CredentialOffer* credential,
               std::optional<double> drawnAt, DrawnFrom drawnFrom);
  void endAllowance(std::string_view requestID);
  void deny(std::string_view requestID, std::optional<double> drawnAt, DrawnFrom drawnFrom);
  // announce gives the names the computer newly added, empty when it named none.
  std::vector<std::string> announce(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq);

 private:
  // drain makes passes over the store's changes, filing the replies to
  // outstanding calls and deleting what it consumed; a drain that finds one
  // running only asks it for one more pass.
  void drain();
  void drainPass(const kit::CloudChanges& changes);
  // open gives the payload of a record sealed to this phone, or nothing.
  std::optional<nlohmann::json> open(const kit::CloudRecord& record) const;
  // awaitReply waits for the reply to `id`; `reseal` puts the call again,
  // sealed to the card now held, when a drain brought a new one.
  nlohmann::json awaitReply(const std::string& id, double deadline, const std::function<void()>& reseal);
  // withdraw ends the wait for `id`: it removes the call, then looks for
  // the computer's claim and for the reply, and gives the reply when one
  // came; otherwise it throws RequestError::unreachable with kTimedOut
  // when the computer cannot carry the call out, else kMayHaveActed.
  nlohmann::json withdraw(const std::string& id);
  // freshCard is the card to seal to: read again first when its record is
  // not the one last read (a failure to read leaves the one held).
  kit::CloudCard freshCard();
  // takeCard holds `card`, read from `body`, when it is believable and new.
  void takeCard(const std::string& body);
  // consume remembers the record `name`, read by name, as taken and
  // deletes it, leaving it to a later drain when the deletion fails.
  void consume(const std::string& name);
  // collect removes and gives the reply to `id`, when one is filed.
  std::optional<nlohmann::json> collect(const std::string& id);
  // nap waits `seconds`, or less when a poke, another nap's end or a
  // drain that filed something comes; it does not wait at all when one came
  // since the caller read `seen` from wakes. A nap ended early gives up its
  // sleep, which then wakes nobody.
  void nap(double seconds, std::uint64_t seen);
  std::uint64_t wakes() const;
  void wake();
  // rereadCard replaces the card with a believable one from the store, if
  // there is one; failures leave it as it was.
  void rereadCard();
  std::optional<std::span<const std::uint8_t>> pinnedPQ() const;
  // checked gives the request a signed object holds, or nothing when it
  // fails its checks.
  std::optional<VellacortRequest> checked(const nlohmann::json& object) const;
  // noticed gives the request id and signed object of a notice payload
  // found under `name`, or nothing when they do not belong together.
  static std::optional<std::pair<std::string, nlohmann::json>> noticed(const nlohmann::json& payload,
                                                                       const std::string& name);
  // takeNames remembers consumed names, keeping the last kTaken; the
  // caller holds the mutex.
  void takeNames(const std::vector<std::string>& names);

  kit::CloudStore& store_;
  const std::string pair_;
  const Paired paired_;
  const crypto::XWingPrivateKey myKey_;
  const platform::Clock& clock_;
  platform::Sleeper& sleeper_;
  crypto::RandomSource& random_;

  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable woken_;
  kit::CloudCard card_;
  std::string cardBody_;          // the text of the card's record last read, when read since connecting
  std::uint64_t cardsTaken_ = 0;  // how many new cards were taken since connecting
  double replyTimeout_ = 20.0;
  double pollEvery_ = 1.0;
  std::set<std::string> outstanding_;
  std::map<std::string, nlohmann::json> replies_;
  std::map<std::string, nlohmann::json> notified_;  // signed request objects by request id
  std::vector<Nudge> nudges_;
  std::set<std::string> swept_;
  std::vector<std::string> taken_;
  bool draining_ = false;
  bool drainQueued_ = false;
  std::uint64_t wakes_ = 0;
  std::size_t sleeping_ = 0;  // naps whose sleep has not ended yet
};

}  // namespace vellacort::phone
