#pragma once
// CloudSeal seals bytes to a recipient's X-Wing public key and opens them
// again, as CloudEnvelopes: HPKE base mode (X-Wing, HKDF-SHA256,
// AES-256-GCM) with the info "vellacort-cloud-v1", the envelope's kind and
// id bound in as authenticated data, and the plaintext padded to one of five
// fixed sizes so that a box's length tells little about what it holds. The
// computer's cloud loop and sealed route seal their answers and open the phones'
// calls; the approval path opens the credential an approval carries; the
// phone seals to the key on the computer's card.
// Pure; callable from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/Hpke.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "kit/CloudEnvelope.hpp"

namespace vellacort::kit::CloudSeal {

// version is the only envelope version written or opened.
inline constexpr std::int64_t version = 2;

// Suite names the HPKE cipher suite of every envelope.
struct Suite {
  std::uint16_t kem;
  std::uint16_t kdf;
  std::uint16_t aead;
};
inline constexpr Suite suite{crypto::Hpke::kKemXWing, crypto::Hpke::kKdfHkdfSha256, crypto::Hpke::kAeadAes256Gcm};

// info is the HPKE info on both sides.
inline constexpr std::string_view info = "vellacort-cloud-v1";

// buckets are the sizes a padded plaintext may have; a sealed box is one of
// them plus the 16-byte AES-GCM tag.
inline constexpr std::array<std::size_t, 5> buckets = {1024, 4096, 16384, 65536, 262144};

// seal pads `plaintext` and seals it to the raw X-Wing public key
// `recipient`, binding `kind` and `id`. It throws crypto::CryptoError when
// the key is not a usable X-Wing key and SealedError tooLarge when the
// plaintext is over 262140 bytes.
CloudEnvelope seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> recipient,
                   std::string_view kind, std::string_view id);

// sealDerand is seal with the 64-byte encapsulation seed given, for known answers.
CloudEnvelope sealDerand(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> recipient,
                         std::string_view kind, std::string_view id, std::span<const std::uint8_t> eseed);

// open gives the plaintext of `envelope` sealed to `key`. It throws
// SealedError malformed(kWillNotDecode) for a version other than 2 or a
// field that is not strict base64, crypto::CryptoError unchanged when the
// recipient cannot be set up from the encapsulated key, SealedError refused
// when the box does not authenticate (a wrong key, a changed kind, id or
// box), and unpad's errors.
crypto::SecureBytes open(const CloudEnvelope& envelope, const crypto::XWingPrivateKey& key);

// aad gives the authenticated data: info, "|", kind, "|", id.
crypto::Bytes aad(std::string_view kind, std::string_view id);

// pad gives the 4-byte big-endian length of `data`, the data and zero bytes
// up to the smallest bucket that holds them, or throws SealedError tooLarge.
crypto::SecureBytes pad(std::span<const std::uint8_t> data);

// unpad gives the bytes a length prefix announces, or throws SealedError
// malformed; the bytes after them are not looked at.
crypto::SecureBytes unpad(std::span<const std::uint8_t> data);

// bucketed tells whether `size` is the length of a sealed box.
bool bucketed(std::size_t size);

}  // namespace vellacort::kit::CloudSeal
