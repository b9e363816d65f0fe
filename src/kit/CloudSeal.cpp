/*
 * Seals a plaintext by padding it, encrypting it with its kind and id as authenticated data, and
 * writing the result as base64; open takes the same steps backwards. Both directions share info,
 * aad and the length prefix, so changing one of these makes envelopes sealed earlier unreadable.
 * No state is kept between calls.
 */
#include "kit/CloudSeal.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "crypto/CryptoError.hpp"
#include "kit/Base64.hpp"

namespace vellacort::kit::CloudSeal {
namespace {

// pad and unpad must agree on this width; it also takes four bytes from what each bucket can hold.
constexpr std::size_t kPrefix = 4;
constexpr std::size_t kTag = 16;

// Both public seal functions end here, so they differ only in whether the encapsulation seed is
// given. The kind and id go into the envelope in clear and also into the authenticated data, from
// which open rebuilds the same bytes.
CloudEnvelope sealWith(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> recipient,
                       std::string_view kind, std::string_view id, std::optional<std::span<const std::uint8_t>> eseed) {
  const auto key = crypto::XWingPublicKey::fromRaw(recipient);
  const crypto::SecureBytes padded = pad(plaintext);
  const crypto::Bytes authenticated = aad(kind, id);
  const auto sealed = eseed ? crypto::Hpke::sealDerand(key, crypto::bytesOf(info), authenticated, padded.view(), *eseed)
                            : crypto::Hpke::seal(key, crypto::bytesOf(info), authenticated, padded.view());
  return CloudEnvelope(std::string(kind), std::string(id), Base64::encode(sealed.enc),
                       Base64::encode(sealed.ciphertext));
}

}  // namespace

CloudEnvelope seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> recipient,
                   std::string_view kind, std::string_view id) {
  return sealWith(plaintext, recipient, kind, id, std::nullopt);
}

CloudEnvelope sealDerand(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> recipient,
                         std::string_view kind, std::string_view id, std::span<const std::uint8_t> eseed) {
  return sealWith(plaintext, recipient, kind, id, eseed);
}

crypto::SecureBytes open(const CloudEnvelope& envelope, const crypto::XWingPrivateKey& key) {
  if (envelope.v != version) {
    throw SealedError::malformed(SealedError::kWillNotDecode);
  }
  const auto enc = Base64::decode(envelope.enc);
  const auto box = Base64::decode(envelope.box);
  if (!enc || !box) {
    throw SealedError::malformed(SealedError::kWillNotDecode);
  }
  crypto::SecureBytes padded;
  try {
    padded = crypto::Hpke::open(key, *enc, crypto::bytesOf(info), aad(envelope.kind, envelope.id), *box);
  } catch (const crypto::CryptoError& e) {
    // A box that does not authenticate is reported without the reason; a
    // recipient that cannot be set up passes its own error on.
    if (e.kind() == crypto::CryptoError::Kind::unopened) {
      throw SealedError::refused();
    }
    throw;
  }
  // The length prefix is read only after the box has authenticated, so unpad's errors speak of
  // what the sealer wrote, not of a box changed on the way.
  return unpad(padded.view());
}

crypto::Bytes aad(std::string_view kind, std::string_view id) {
  // Built as text first: gcc 12 at -O2 misreads vector::insert of a
  // string_view as an overflow.
  std::string text;
  // The 2 is for the two bars: kind "call" and id "r1" give "vellacort-cloud-v1|call|r1".
  text.reserve(info.size() + kind.size() + id.size() + 2);
  text.append(info).append("|").append(kind).append("|").append(id);
  return crypto::Bytes(text.begin(), text.end());
}

crypto::SecureBytes pad(std::span<const std::uint8_t> data) {
  const std::size_t needed = data.size() + kPrefix;
  // The first match is the smallest fit only because the buckets are in ascending order. 1020
  // bytes need 1024 and take the first bucket; 1021 need 1025 and take 4096. Empty data still
  // fills 1024 bytes.
  const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](std::size_t b) { return b >= needed; });
  if (bucket == buckets.end()) {
    throw SealedError::tooLarge();
  }
  crypto::SecureBytes out(*bucket);
  // The bucket check has already capped the size at 262140, so the cast loses nothing. A length of
  // 300 is written as 00 00 01 2C.
  const auto n = static_cast<std::uint32_t>(data.size());
  out.data()[0] = static_cast<std::uint8_t>(n >> 24);
  out.data()[1] = static_cast<std::uint8_t>(n >> 16);
  out.data()[2] = static_cast<std::uint8_t>(n >> 8);
  out.data()[3] = static_cast<std::uint8_t>(n);
  std::copy(data.begin(), data.end(), out.data() + kPrefix);
  return out;
}

crypto::SecureBytes unpad(std::span<const std::uint8_t> data) {
  if (data.size() < kPrefix) {
    throw SealedError::malformed(SealedError::kShorterThanPrefix);
  }
  const std::uint64_t length = std::uint64_t{data[0]} << 24 | std::uint64_t{data[1]} << 16 |
                               std::uint64_t{data[2]} << 8 | std::uint64_t{data[3]};
  // The prefix is subtracted from the size, which cannot wrap after the check above. A length
  // equal to the bytes left is accepted, and so is 0, which gives an empty plaintext.
  if (data.size() - kPrefix < length) {
    throw SealedError::malformed(SealedError::kPrefixPastEnd);
  }
  return crypto::SecureBytes(data.subspan(kPrefix, static_cast<std::size_t>(length)));
}

bool bucketed(std::size_t size) {
  // The first test keeps the unsigned subtraction from wrapping. 1040 passes as 1024 plus the tag;
  // a bare 1024 leaves 1008 and fails.
  return size >= kTag && std::find(buckets.begin(), buckets.end(), size - kTag) != buckets.end();
}

}  // namespace vellacort::kit::CloudSeal
