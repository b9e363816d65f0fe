#pragma once
// Identity holds the computer's keys: the P-256 signing key that phones pin when
// they pair and that signs every request the computer shows them; its ML-DSA-65
// twin that signs beside it; and the X-Wing cloud key to which phones seal
// envelopes, made fresh at every start and never written anywhere. The two
// signing keys live in "identity.bin" (the 32-byte P-256 scalar) and
// "identity-pq.bin" (the 32-byte ML-DSA-65 seed), bare bytes written
// atomically with mode 0600; they are loaded, or made and written, on first
// use and then kept for the life of the process.
//
// A missing key file is made with a new key. One whose bytes are not a
// key is first moved aside ("identity.bin.bad-<time>") and journaled
// ("identity-unreadable"), then replaced with a new key (the computer then has a
// new identity, and a person can see why and still recover the old bytes);
// when it cannot be moved, it is kept and `ensure` stops with IdentityError.
// A key file that exists but cannot be read is never replaced: the key in
// it may be good, so `ensure` stops with IdentityError instead; so does a
// link or fifo in its place, never followed nor waited on. One past
// kMaxKeyFileBytes holds no key and is set aside unread.
//
// One per service process; `Service` builds it, sets the daemon id and calls
// `ensure` at once. Any thread may call any member: one mutex serialises
// the loading and making of the keys, so two threads never make two keys.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "platform/Clock.hpp"
#include "service/base/Home.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service {

// IdentityError is a key of the computer that cannot be had; its sentence is
// "the computer's identity key: " followed by what went wrong.
class IdentityError : public std::runtime_error {
 public:
  static IdentityError unreadable(const std::string& text) { return IdentityError(text); }
  // text is what went wrong, without the sentence's opening.
  const std::string& text() const { return text_; }

 private:
  explicit IdentityError(const std::string& text)
      : std::runtime_error("the computer's identity key: " + text), text_(text) {}
  std::string text_;
};

class Identity {
 public:
  static constexpr const char* kKeyFile = "identity.bin";
  static constexpr const char* kPostQuantumKeyFile = "identity-pq.bin";
  // kDamagedEvent is journaled when a key file that holds no key is set aside.
  static constexpr const char* kDamagedEvent = "identity-unreadable";
  // kMaxKeyFileBytes caps what is read of a key file: each holds 32 bytes,
  // so a file past a few kilobytes holds no key and is set aside unread
  // like any other file that holds none.
  static constexpr std::size_t kMaxKeyFileBytes = 4096;

  // Identity keeps `home` and makes a new cloud key; it reads no file. It
  // throws only when the cloud key cannot be made (CryptoError). `journal`
  // and `clock` must outlive it.
  Identity(Home home, Journal& journal, const platform::Clock& clock = platform::Clock::system());
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // daemonID is the configured daemon id the card names; "" until set.
  std::string daemonID() const;
  // setDaemonID is called once by the service, before the identity is shared.
  void setDaemonID(std::string daemonID);

  // cloudKey is this run's X-Wing key, which opens envelopes sealed to the computer.
  const crypto::XWingPrivateKey& cloudKey() const { return cloudKey_; }

  // ensure gives the identity key, loading or making both key files on
  // first use; throws IdentityError when a key cannot be read, made or
  // written. After a failure nothing is kept, and the next call starts again.
  crypto::P256PrivateKey ensure();
  // Replaced is a key file this process made anew: its name, and why:
  // "missing" when there was no file, "undecodable" when it held no key.
  struct Replaced {
    std::string file;
    std::string why;
  };
  // replaced are the key files this process made anew in place of the
  // file's, the identity key first; none when both were read (or not yet
  // had). The service journals each when a phone had paired with the old
  // keys.
  std::vector<Replaced> replaced() const;
  // pqKey is ensure(), then the ML-DSA-65 key; the reference lives as long
  // as the identity.
  const crypto::MlDsa65PrivateKey& pqKey();

  // The public forms never fail: when the keys cannot be had they are empty,
  // and the fingerprint is that of zero bytes.
  std::string fingerprint();
  crypto::Bytes spki();
  std::string spkiBase64();
  crypto::Bytes pqPublicKey();
  std::string pqBase64();

  // sign is the DER ECDSA P-256 (SHA-256) signature of `data`; throws as ensure().
  crypto::Bytes sign(std::span<const std::uint8_t> data);
  // signPQ is the raw ML-DSA-65 signature of `data`; throws as pqKey().
  crypto::Bytes signPQ(std::span<const std::uint8_t> data);

  // cloudCard is the computer's card, signed with both keys, carrying this run's
  // cloud key, as JSON text; throws what the signers throw.
  std::string cloudCard();
  // cardOffer is the card as the reply object of the card route, with
  // "ok": true added.
  nlohmann::json cardOffer();

 private:
  crypto::P256PrivateKey loadOrMakeKeyLocked();
  crypto::MlDsa65PrivateKey loadOrMakePostQuantumKeyLocked();
  // setAsideLocked moves the key file `name` that holds no key out of the
  // way of its new key, or throws IdentityError when it cannot.
  void setAsideLocked(const char* name);

  const Home home_;
  Journal& journal_;
  const platform::Clock& clock_;
  const crypto::XWingPrivateKey cloudKey_;
  mutable std::mutex mutex_;  // guards signing_, signingPQ_, daemonID_ and the key files
  std::optional<crypto::P256PrivateKey> signing_;
  std::optional<crypto::MlDsa65PrivateKey> signingPQ_;  // never replaced once set
  std::string daemonID_;
  std::vector<Replaced> replaced_;
};

}  // namespace vellacort::service
