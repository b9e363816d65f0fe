// Feeds arbitrary bytes to envelope reading and opening, with a fixed
// recipient key (the shared envelope vectors' recipient, so the seeds open).
// Every refusal must be the envelope's own error or the crypto layer's; an
// envelope that reads must write back to a text that reads as the same
// envelope. The same bytes, as a plaintext, must seal into a box of a bucket
// size and open again to exactly those bytes, and must not open under
// another kind. Unpadding any bytes gives at most what follows the prefix.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Sha.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"

using vellacort::crypto::Bytes;
using vellacort::crypto::CryptoError;
using vellacort::crypto::SecureBytes;
using vellacort::crypto::XWingPrivateKey;
using vellacort::kit::CloudEnvelope;
using vellacort::kit::SealedError;
namespace Base64 = vellacort::kit::Base64;
namespace CloudSeal = vellacort::kit::CloudSeal;

namespace {

using vellacort::fuzz::check;

const XWingPrivateKey& recipient() {
  static const XWingPrivateKey key = [] {
    const std::uint8_t seed[32] = {0xd2, 0xb2, 0xe6, 0x6f, 0x30, 0x59, 0xd7, 0x18, 0xd5, 0xfd, 0x34,
                                   0xf9, 0x89, 0x9a, 0x02, 0xa4, 0x38, 0x5a, 0x3d, 0x60, 0x65, 0xbe,
                                   0xc3, 0xec, 0xba, 0x65, 0xdd, 0x49, 0x1e, 0x2c, 0x55, 0x8a};
    return XWingPrivateKey::fromSeed(seed);
  }();
  return key;
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Reading and opening outside input.
  try {
    const CloudEnvelope envelope = CloudEnvelope::fromJson(text);
    check(envelope.v == 2);
    check(CloudEnvelope::fromJson(envelope.json()) == envelope);
    const SecureBytes plaintext = CloudSeal::open(envelope, recipient());
    check(plaintext.size() <= 262140);
  } catch (const SealedError&) {
  } catch (const CryptoError&) {
  }

  // Unpadding any bytes.
  try {
    const SecureBytes unpadded = CloudSeal::unpad(input);
    check(size >= 4 && unpadded.size() <= size - 4 && same(unpadded.view(), input.subspan(4, unpadded.size())));
  } catch (const SealedError& e) {
    check(e.kind() == SealedError::Case::malformed);
  }

  // What we seal opens again, and only under its own kind.
  if (size <= 262140) {
    const auto eseed = vellacort::crypto::shake256(input, 64);
    const CloudEnvelope sealed =
        CloudSeal::sealDerand(input, recipient().publicKey().raw(), "call", "fuzz", eseed.view());
    const auto box = Base64::decode(sealed.box);
    check(box.has_value() && CloudSeal::bucketed(box->size()));
    check(same(CloudSeal::open(CloudEnvelope::fromJson(sealed.json()), recipient()).view(), input));
    try {
      CloudSeal::open(CloudEnvelope("reply", sealed.id, sealed.enc, sealed.box), recipient());
      check(false);
    } catch (const SealedError& e) {
      check(e.kind() == SealedError::Case::refused);
    }
  }
  return 0;
}
