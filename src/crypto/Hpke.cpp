/*
 * Seals and opens single messages with HPKE in base mode. The sender encapsulates to the
 * recipient's public key, the receiver decapsulates the shared secret from enc, and each side
 * feeds that secret and info to keySchedule. A message opens only if both sides arrive at the same
 * key and nonce, so info, the labels and the suite id have to match byte for byte. AesGcm then
 * does the encryption itself, with the caller's associated data.
 */
#include "crypto/Hpke.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "crypto/AesGcm.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hkdf.hpp"

namespace vellacort::crypto::Hpke {

namespace {

constexpr std::uint8_t kModeBase = 0x00;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::string_view kVersionLabel = "HPKE-v1";
// AES-256-GCM (2) and ChaCha20-Poly1305 (3) share these sizes.
constexpr std::uint16_t kAeadChaCha20Poly1305 = 0x0003;

using SuiteId = std::array<std::uint8_t, 10>;

// Each identifier is written high byte first, so AEAD 0x0003 ends the id with 00 03. The id goes
// into every labelled step, so another algorithm gives other keys even from the same secret.
SuiteId suiteIdOf(std::uint16_t aeadId) {
  return {'H',
          'P',
          'K',
          'E',
          static_cast<std::uint8_t>(kKemXWing >> 8),
          static_cast<std::uint8_t>(kKemXWing & 0xff),
          static_cast<std::uint8_t>(kKdfHkdfSha256 >> 8),
          static_cast<std::uint8_t>(kKdfHkdfSha256 & 0xff),
          static_cast<std::uint8_t>(aeadId >> 8),
          static_cast<std::uint8_t>(aeadId & 0xff)};
}

// concat joins byte strings into a buffer that is wiped after use: the
// labelled inputs carry the shared secret.
SecureBytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  // The size is summed first so that the secret is written once into its final buffer, with no
  // outgrown copy left behind.
  std::size_t size = 0;
  for (auto part : parts) {
    size += part.size();
  }
  SecureBytes out(size);
  std::size_t at = 0;
  for (auto part : parts) {
    std::copy(part.begin(), part.end(), out.data() + at);
    at += part.size();
  }
  return out;
}

// labeledExtract is RFC 9180's LabeledExtract(salt, label, ikm).
SecureBytes labeledExtract(const SuiteId& suite, std::span<const std::uint8_t> salt, std::string_view label,
                           std::span<const std::uint8_t> ikm) {
  // The parts are joined with no separators, so their order and exact bytes are what the other
  // side has to reproduce.
  SecureBytes labeled = concat({bytesOf(kVersionLabel), suite, bytesOf(label), ikm});
  return Hkdf::extract(salt, labeled.view());
}

// labeledExpand is RFC 9180's LabeledExpand(prk, label, info, length).
SecureBytes labeledExpand(const SuiteId& suite, std::span<const std::uint8_t> prk, std::string_view label,
                          std::span<const std::uint8_t> info, std::size_t length) {
  // The length is part of the input, high byte first: 32 goes in as 00 20 and 12 as 00 0c. A
  // shorter output is therefore not a prefix of a longer one.
  const std::array<std::uint8_t, 2> size = {static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length & 0xff)};
  SecureBytes labeled = concat({size, bytesOf(kVersionLabel), suite, bytesOf(label), info});
  return Hkdf::expand(prk, labeled.view(), length);
}

void checkEnc(std::span<const std::uint8_t> enc) {
  if (enc.size() != XWingPublicKey::kCiphertextSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an HPKE encapsulated key must be 1120 bytes");
  }
}

// The key and nonce depend only on the shared secret and info, so one encapsulation must not seal
// two messages with the same info: that would repeat a nonce under one key.
Sealed sealWith(Encapsulation encapsulation, std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> plaintext) {
  const KeySchedule schedule = keySchedule(encapsulation.sharedSecret.view(), info);
  // Single shot: the one message has sequence number 0, so its nonce is the
  // base nonce itself.
  Bytes ciphertext = AesGcm::seal(schedule.key.view(), schedule.baseNonce.view(), aad, plaintext);
  return Sealed{std::move(encapsulation.ciphertext), std::move(ciphertext)};
}

}  // namespace

KeySchedule keySchedule(std::span<const std::uint8_t> sharedSecret, std::span<const std::uint8_t> info,
                        std::uint16_t aeadId) {
  // Both accepted ids take the same key and nonce sizes, which is why the fixed lengths below
  // serve either. An id with other sizes could not simply be added here.
  if (aeadId != kAeadAes256Gcm && aeadId != kAeadChaCha20Poly1305) {
    throw CryptoError(CryptoError::Kind::malformed, "the HPKE AEAD is not one this build knows");
  }
  const SuiteId suite = suiteIdOf(aeadId);
  // Base mode has no pre-shared key: psk and psk_id are empty.
  const SecureBytes pskIdHash = labeledExtract(suite, {}, "psk_id_hash", {});
  const SecureBytes infoHash = labeledExtract(suite, {}, "info_hash", info);
  const std::array<std::uint8_t, 1> mode = {kModeBase};
  // The context is 65 bytes, the mode byte and two 32-byte hashes, and ties info to all three
  // outputs below.
  const SecureBytes context = concat({mode, pskIdHash.view(), infoHash.view()});
  // The shared secret goes in as the salt and the empty psk as the input key; swapping them would
  // give a different secret.
  const SecureBytes secret = labeledExtract(suite, sharedSecret, "secret", {});
  // One secret yields three separate values because each expand has its own label.
  return KeySchedule{labeledExpand(suite, secret.view(), "key", context.view(), kKeySize),
                     labeledExpand(suite, secret.view(), "base_nonce", context.view(), kNonceSize),
                     labeledExpand(suite, secret.view(), "exp", context.view(), Hkdf::kHashSize)};
}

Sealed seal(const XWingPublicKey& recipient, std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext) {
  return sealWith(recipient.encapsulate(), info, aad, plaintext);
}

Sealed sealDerand(const XWingPublicKey& recipient, std::span<const std::uint8_t> info,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                  std::span<const std::uint8_t> eseed) {
  return sealWith(recipient.encapsulateDerand(eseed), info, aad, plaintext);
}

SecureBytes open(const XWingPrivateKey& recipient, std::span<const std::uint8_t> enc,
                 std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> ciphertext) {
  // A wrong length is reported as malformed here, before any private key work.
  checkEnc(enc);
  const SecureBytes sharedSecret = recipient.decapsulate(enc);
  const KeySchedule schedule = keySchedule(sharedSecret.view(), info);
  // Only the AEAD step is inside the try: its errors all become unopened with one sentence, while
  // those of decapsulation and the key schedule pass through unchanged.
  try {
    return AesGcm::open(schedule.key.view(), schedule.baseNonce.view(), aad, ciphertext);
  } catch (const CryptoError&) {
    throw CryptoError(CryptoError::Kind::unopened, kNotOpened);
  }
}

}  // namespace vellacort::crypto::Hpke
