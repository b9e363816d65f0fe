#pragma once
// Pairing joins a phone to this computer, with one person in front of both:
//   1. `open` starts a short window with a one-time token and gives the
//      pairing link the computer shows as a QR code;
//   2. the phone reads the link and offers its device id, name and public
//      keys with the token (`offer`), and gets back the fingerprints of the
//      keys taken and three two-digit numbers, one of which the computer shows;
//   3. the person taps that number on the phone (`confirm`): a wrong one
//      ends the window, the right one stores the phone's record and answers
//      with a fresh device secret, ten recovery codes, the computer's keys and a
//      proof signed with them.
// `recover` is the second way in: a recovery code lets a phone take over an
// existing record with new keys and a new secret, without a window and past
// the phone limit. Wrong codes are counted per record, and for the whole
// computer when no device id is named, with lock-outs and a pause.
//
// A recovery naming a device id does the same work whether a record has
// that id or not, so the time of a refusal tells a stranger nothing of
// which ids are paired: the code is matched against as many entries either
// way (stand-ins of the stored form for a record that is not there, or
// for the codes a record has spent), and a wrong code is counted in memory at once,
// where every later look reads it, and written to "devices.json" by an
// alarm a second later (and when the service stops), apart from every answer.
//
// The answers of `confirm` and `recover` are signed and sealed to the
// phone's cloud key before anything is stored, so a failure leaves no
// record behind that no phone holds the secret of; the registry keeps only
// the SHA-256 of the device secret, and the phone gets the secret once,
// inside that sealed answer.
//
// Built once by the service; any thread may call it. One mutex guards the
// session, the outcome of the last window, the blind-recovery counters and
// the wrong codes not yet written; it is taken before the registry's lock,
// never after, and never held while the registry writes. Recoveries run
// one at a time, so one code cannot open a record twice. The alarm is armed
// under the mutex (its own lock comes after it and calls nothing).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "crypto/SecureBytes.hpp"
#include "kit/CloudEnvelope.hpp"
#include "platform/Alarm.hpp"
#include "platform/Clock.hpp"
#include "service/base/Config.hpp"
#include "service/base/Identity.hpp"
#include "service/road/Devices.hpp"

namespace vellacort::service {

// PairError is a pairing or recovery that did not happen. A refusal carries
// the sentence shown to the phone or the person; `unsealable` is an answer
// that could not be written or sealed, a fault of the computer.
class PairError : public std::runtime_error {
 public:
  enum class Kind { refused, unsealable };
  static PairError refused(const std::string& sentence) { return {Kind::refused, sentence}; }
  static PairError unsealable() { return {Kind::unsealable, "the answer could not be sealed"}; }
  Kind kind() const { return kind_; }

 private:
  PairError(Kind kind, const std::string& sentence) : std::runtime_error(sentence), kind_(kind) {}
  Kind kind_;
};

// OfferedKeys are the public keys a phone offers when it pairs or recovers,
// each checked as it is taken.
struct OfferedKeys {
  crypto::Bytes spki;                     // P-256, SubjectPublicKeyInfo DER whatever form came in
  std::optional<crypto::Bytes> pq;        // ML-DSA-65, raw
  std::optional<crypto::Bytes> cloudKey;  // X-Wing, raw

  // make checks the keys in this order and throws PairError refused with
  // the first failure: "that is not a P-256 public key" (neither DER nor a
  // 65-byte uncompressed point), "that is not an ML-DSA-65 public key",
  // "that is not an X-Wing public key".
  static OfferedKeys make(const crypto::Bytes& spki, const std::optional<crypto::Bytes>& pq,
                          const std::optional<crypto::Bytes>& cloudKey);
};

// PairSession is the pairing window last opened.
struct PairSession {
  std::string token;                 // 32 lower-case hex digits, the link's "t"
  std::int64_t opensAt = 0;          // epoch seconds
  std::int64_t expiresAt = 0;        // epoch seconds, as shown
  std::int64_t endsAt = 0;           // boot seconds; live while the boot clock is before it
  std::string state = "open";        // "open", then "offered" once a phone offered
  std::string code;                  // the true two-digit number, once offered
  std::vector<std::string> choices;  // three distinct two-digit numbers, the true one among them
  std::string deviceID;
  std::string name;  // at most 64 characters
  crypto::Bytes spki;
  std::optional<crypto::Bytes> pq;
  std::optional<crypto::Bytes> cloudKey;
};

class Pairing {
 public:
  static constexpr std::size_t kMaxName = 64;  // characters of a phone's name kept

  // Ending says how the last pairing window went, for the terminal's
  // "pair" command, which must not claim a pairing that did not happen.
  enum class Ending {
    none,        // no window was opened in this run
    open,        // a window is live
    confirming,  // the right code came; the record is being stored
    paired,      // a phone paired
    wrongCode,   // the wrong number was tapped
    expired,     // the window ran out
    cancelled,   // the window was cancelled
    failed,      // the right code came but the answer could not be made
  };
  // endingName is "none", "open", "confirming", "paired", "wrong code",
  // "expired", "cancelled" or "failed".
  static const char* endingName(Ending ending);

  // Offered is what a phone's offer gets back.
  struct Offered {
    std::string fingerprint;
    std::optional<std::string> fingerprintPQ;
    std::vector<std::string> choices;
  };

  // Refusal is what one refused recovery was and did to the counters of
  // wrong codes, so the service can say so.
  struct Refusal {
    std::string deviceID;  // the record it named; empty when it named none
    // "no-key", "no-pq-key", "locked", "paused", "no-phone" (unknown id),
    // "wrong-code" or "forgotten" (the record went while the code was
    // matched); for a pairing, "paired-id" or "wrong-code"
    std::string why;
    bool locked = false;           // this refusal locked the record it named
    std::int64_t pausedUntil = 0;  // epoch seconds: the pause this refusal began ends then; 0 when it began none
  };

  // Paired is a stored pairing or recovery: the answer sealed to the
  // phone's cloud key (kind "pairing", the device id as its id) and the
  // record as stored.
  struct Paired {
    kit::CloudEnvelope sealed;
    Device device;
  };

  // Pairing keeps the registry, the identity and the configuration (its
  // daemon id, host, listen port, window, phone limit and cloud flag).
  // `alarm` writes the wrong codes counted a second after they came;
  // nothing means an alarm of its own on a thread ("vellacort.codes")
  // reading `clock`. Every reference must outlive it.
  Pairing(Devices& devices, Identity& identity, Config config, const platform::Clock& clock = platform::Clock::system(),
          crypto::RandomSource& random = crypto::Random::system(), platform::Alarm* alarm = nullptr);
  // The destructor stops the alarm and writes what it had still to write.
  ~Pairing();
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // open starts a new window of `seconds` (the configured window when
  // nothing), dropping any earlier one, and gives the pairing link naming
  // `host`. Refuses, leaving the current window as it was, when the computer
  // already has as many phones as it may.
  std::string open(const std::string& host, std::optional<std::int64_t> seconds = std::nullopt);
  // setPort gives the port the LAN listener is bound to, which the links
  // name from then on (the configured one until then): with a configured 0
  // the system picks it as the listener binds.
  void setPort(std::int64_t port) { port_ = port; }
  // session is a copy of the live window, or nothing.
  std::optional<PairSession> session() const;
  // ending says how the last window went, or that one is live.
  Ending ending() const;
  // failure is the system's own sentence of why the last window failed
  // (ending `failed`), such as a record that could not be saved; empty for
  // any other ending, or when the failure carried no sentence to show.
  std::string failure() const;
  // cancel drops the window.
  void cancel();

  // offer takes a phone's offer into the live window. Refusals: "no pairing
  // window is open", "that token is not the one on the screen", "a pairing
  // is already waiting to be confirmed", "that is not a device id", "that
  // offer carries no key to seal the answer to", "that phone offered no
  // post-quantum key — every approval here is signed with both keys", "a
  // phone with that id is paired here — forget it first" (a paired phone
  // is replaced only with one of its recovery codes), and the room
  // sentences.
  // The same phone offering again with the same key gets the same answer.
  // `refusal`, when given, is filled for an offer under a paired id (why
  // "paired-id"), the refusal a person should find in the journal.
  Offered offer(const std::string& token, const std::string& deviceID, const std::string& name, const OfferedKeys& keys,
                Refusal* refusal = nullptr);

  // confirm takes the number the person tapped. A wrong one ends the window
  // ("that is not the code on the terminal"); with no live offered window
  // or another token: "no pairing is waiting to be confirmed". Errors of
  // the identity pass up; PairError unsealable when the answer cannot be
  // sealed. Only a fully made answer stores the record. `refusal`, when
  // given, is filled for a wrong number (why "wrong-code", with the id the
  // window was offered under).
  Paired confirm(const std::string& token, const std::string& code, Refusal* refusal = nullptr);

  // recover lets a recovery code take over a record; every refusal reads
  // "that code will not open this computer", except an offer without a cloud
  // key, refused first with "that phone offered no key to seal the answer
  // to", and one without a post-quantum key, refused next as `offer`
  // refuses it, before any code is looked at. `deviceID` nothing or empty searches
  // every record. A refusal is described in `refusal` when one is given.
  // The maxFailures-th wrong code naming a record locks it (recoveryLocked)
  // until it is forgotten; the maxBlindFailures-th wrong
  // code in a row naming none pauses every recovery naming none for
  // blindPauseSeconds.
  Paired recover(const std::string& code, const std::string& name, const OfferedKeys& keys,
                 const std::optional<std::string>& deviceID, Refusal* refusal = nullptr);

  // pausedUntil is when the pause of recoveries naming no record ends, in
  // epoch seconds, or nothing when none holds.
  std::optional<std::int64_t> pausedUntil() const;

  // recoveryFailures is how many wrong codes have named `device` since its
  // last recovery, those not yet written to its record included;
  // recoveryLocked is whether that many lock it.
  std::int64_t recoveryFailures(const Device& device) const;
  bool recoveryLocked(const Device& device) const;
  // saveFailures writes the wrong codes counted since the last write to
  // the records they named (a record recovered or forgotten since is left
  // alone, and its count let go). Every count stays in memory once
  // written; one that cannot be written is tried again with the next
  // write. The alarm calls it.
  void saveFailures();

  // answer is the pairing answer for `device` without its device secret,
  // which only `seal` adds; throws what the identity throws when it cannot
  // sign.
  nlohmann::json answer(const Device& device);

  // proof is the text both of the computer's keys sign in a pairing answer:
  // "vellacort-paired-v1", the daemon id, the device id and the
  // fingerprints of the phone's P-256, ML-DSA-65 and X-Wing keys ("-" for
  // one it lacks, and "-" in a reserved place), joined by "|".
  static crypto::Bytes proof(const std::string& daemonID, const Device& device);

 private:
  void room() const;
  // failed ends the confirmation under way as `failed`, with `sentence`.
  void failed(const std::string& sentence);
  // seal writes `payload` with the device secret `secret` added straight
  // into wiped memory and seals it to the device's cloud key; PairError
  // unsealable when that cannot be done.
  Paired seal(const Device& device, const nlohmann::json& payload, const crypto::SecureBytes& secret) const;

  // Unsaved is the wrong codes counted for one record in this run, written
  // or not yet: its count then, and its secret's digest, which tells the
  // record they named from one that took its id since.
  struct Unsaved {
    std::string secret;
    std::int64_t failures = 0;
  };
  // failuresLocked is the count of `device` with what is not yet written;
  // the caller holds mutex_.
  std::int64_t failuresLocked(const Device& device) const;

  Devices& devices_;
  Identity& identity_;
  const Config config_;
  std::atomic<std::int64_t> port_;  // the port the links name
  const platform::Clock& clock_;
  crypto::RandomSource& random_;
  // Recovery::count entries of the stored form, matched in place of a
  // record's missing ones.
  const std::vector<std::string> standIns_;
  std::unique_ptr<platform::Alarm> ownAlarm_;  // when none was given
  platform::Alarm* alarm_;                     // none once the destructor has stopped it

  mutable std::mutex
      mutex_;  // guards current_, last_, failure_, the blind counters, unsaved_, saveArmed_, random_, alarm_
  std::optional<PairSession> current_;
  Ending last_ = Ending::none;
  std::string failure_;  // the sentence of a `failed` last_
  std::int64_t blindFailures_ = 0;
  std::int64_t blindPausedUntil_ = 0;       // epoch seconds, as shown
  std::int64_t blindPauseEnds_ = 0;         // boot seconds: the pause holds before it
  std::map<std::string, Unsaved> unsaved_;  // by device id
  bool saveArmed_ = false;                  // the alarm will write unsaved_

  std::mutex recovering_;  // held across one recovery, before mutex_
};

}  // namespace vellacort::service
