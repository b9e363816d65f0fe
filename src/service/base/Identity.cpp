/*
 * Loads the two signing keys from the home, or makes them, and builds the public forms, signatures
 * and signed card from them. Everything that needs a signing key goes through ensure(), which does
 * the file work once under the mutex and then answers from memory. The members named Locked expect
 * the mutex to be held already. It is not recursive, so no member calls ensure() or daemonID()
 * while holding it. The cloud key is const from construction and is read without the lock.
 */
#include "service/base/Identity.hpp"

#include <openssl/crypto.h>

#include <string_view>
#include <utility>
#include <vector>

#include "crypto/CryptoError.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudCard.hpp"
#include "kit/Fingerprint.hpp"
#include "service/base/Damaged.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// KeyFile holds the bytes of a key file read from disk and wipes them when
// it goes, whether or not they were a key.
struct KeyFile {
  std::optional<std::vector<std::uint8_t>> bytes;
  ~KeyFile() {
    if (bytes && !bytes->empty()) {
      OPENSSL_cleanse(bytes->data(), bytes->size());
    }
  }
};

}  // namespace

Identity::Identity(Home home, Journal& journal, const platform::Clock& clock)
    : home_(std::move(home)), journal_(journal), clock_(clock), cloudKey_(crypto::XWingPrivateKey::generate()) {}

std::string Identity::daemonID() const {
  std::lock_guard lock(mutex_);
  return daemonID_;
}

void Identity::setDaemonID(std::string daemonID) {
  std::lock_guard lock(mutex_);
  daemonID_ = std::move(daemonID);
}

// Throwing here stops the caller before it writes a new key, so the old bytes are never replaced
// while they still hold the name.
void Identity::setAsideLocked(const char* name) {
  if (!Damaged::setAside(home_, journal_, name, kDamagedEvent, "undecodable", clock_.nowSeconds())) {
    throw IdentityError::unreadable(std::string(name) + " holds no key and could not be moved aside");
  }
}

crypto::P256PrivateKey Identity::loadOrMakeKeyLocked() {
  std::optional<std::string> why;
  KeyFile file;
  try {
    file.bytes = home_.read(kKeyFile, kMaxKeyFileBytes);
  } catch (const HomeError& e) {
    if (e.kind() != HomeError::Kind::tooLarge) {
      throw IdentityError::unreadable(std::string("could not be read (") + e.what() + ")");
    }
    // `file.bytes` stays unset on this path, so the decoding below is skipped and the file is set
    // aside only once.
    setAsideLocked(kKeyFile);
    why = "undecodable";
  }
  if (file.bytes) {
    try {
      return crypto::P256PrivateKey::fromRaw(*file.bytes);
    } catch (const crypto::CryptoError&) {
      // Not a key: every paired phone pinned the key this file once held,
      // so it is kept aside before a new key takes its name.
      setAsideLocked(kKeyFile);
      why = "undecodable";
    }
  }
  // Reached when there was no file or the old one has been moved away; a good key has already been
  // returned.
  auto key = crypto::P256PrivateKey::generate(/*compactRepresentable=*/true);
  try {
    home_.writeAtomically(kKeyFile, crypto::textView(key.raw()));
  } catch (const std::exception& e) {
    throw IdentityError::unreadable(std::string("could not be written (") + e.what() + ")");
  }
  // Recorded only after the write succeeded. `why` is still unset when no file was found, which
  // gives "missing".
  replaced_.push_back({kKeyFile, why.value_or("missing")});
  return key;
}

crypto::MlDsa65PrivateKey Identity::loadOrMakePostQuantumKeyLocked() {
  KeyFile file;
  try {
    file.bytes = home_.read(kPostQuantumKeyFile, kMaxKeyFileBytes);
  } catch (const HomeError& e) {
    if (e.kind() != HomeError::Kind::tooLarge) {
      throw IdentityError::unreadable(std::string("the post-quantum key could not be read (") + e.what() + ")");
    }
    // Past the cap it holds no seed: set aside below, unread.
    file.bytes.emplace();
  }
  const char* why = "missing";
  if (file.bytes) {
    why = "undecodable";
    // The size is checked before the bytes are tried as a seed. A file past the cap arrives here
    // as an empty vector, fails this test and is set aside like any other.
    if (file.bytes->size() == crypto::MlDsa65PrivateKey::kSeedSize) {
      try {
        return crypto::MlDsa65PrivateKey::fromSeed(*file.bytes);
      } catch (const crypto::CryptoError&) {
        // Not a seed: set aside below.
      }
    }
    setAsideLocked(kPostQuantumKeyFile);
  }
  try {
    auto key = crypto::MlDsa65PrivateKey::generate();
    home_.writeAtomically(kPostQuantumKeyFile, crypto::textView(key.seed()));
    replaced_.push_back({kPostQuantumKeyFile, why});
    return key;
  } catch (const std::exception& e) {
    throw IdentityError::unreadable(std::string("the post-quantum key could not be made (") + e.what() + ")");
  }
}

crypto::P256PrivateKey Identity::ensure() {
  std::lock_guard lock(mutex_);
  if (signing_ && signingPQ_) {
    return *signing_;
  }
  // Both keys must be had before either is kept. If the second fails, `signing_` stays unset, but
  // a P-256 key just written remains on disk and the next call loads it instead of making another.
  auto key = loadOrMakeKeyLocked();
  auto pq = loadOrMakePostQuantumKeyLocked();
  signing_ = key;
  signingPQ_.emplace(std::move(pq));
  return key;
}

std::vector<Identity::Replaced> Identity::replaced() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

// ensure() takes and releases the mutex itself, so it must run before the lock below. The
// reference may be used after the lock is gone because ensure() sets `signingPQ_` only once.
const crypto::MlDsa65PrivateKey& Identity::pqKey() {
  ensure();
  std::lock_guard lock(mutex_);
  if (!signingPQ_) {
    throw IdentityError::unreadable("no post-quantum key");
  }
  return *signingPQ_;
}

crypto::Bytes Identity::spki() {
  try {
    return ensure().publicKey().der();
  } catch (const std::exception&) {
    return {};
  }
}

std::string Identity::spkiBase64() { return kit::Base64::encode(spki()); }

std::string Identity::fingerprint() { return kit::Fingerprint::of(spki()); }

crypto::Bytes Identity::pqPublicKey() {
  try {
    return pqKey().publicKey().raw();
  } catch (const std::exception&) {
    return {};
  }
}

std::string Identity::pqBase64() { return kit::Base64::encode(pqPublicKey()); }

// ensure() returns a copy of the key, so the signing itself runs outside the mutex.
crypto::Bytes Identity::sign(std::span<const std::uint8_t> data) { return ensure().sign(data); }

crypto::Bytes Identity::signPQ(std::span<const std::uint8_t> data) { return pqKey().sign(data); }

// Holds no lock across the call: the daemon id is copied first, and each signer takes the mutex
// for itself. Holding it here would deadlock in sign().
std::string Identity::cloudCard() {
  const std::string daemon = daemonID();
  const crypto::Bytes& key = cloudKey_.publicKey().raw();
  const std::int64_t at = clock_.nowSeconds();
  return kit::CloudCard::json(
      daemon, key, at, [this](std::span<const std::uint8_t> message) { return sign(message); },
      [this](std::span<const std::uint8_t> message) { return signPQ(message); });
}

nlohmann::json Identity::cardOffer() {
  auto card = nlohmann::json::parse(cloudCard());
  if (!card.is_object()) {
    throw ServiceError::internalFailure("the card did not encode");
  }
  // Added after the card was signed, so the signatures do not cover "ok".
  card["ok"] = true;
  return card;
}

}  // namespace vellacort::service
