#include "phone/PKCE.hpp"

#include <algorithm>

#include "crypto/Sha.hpp"
#include "kit/Base64.hpp"

namespace vellacort::phone::PKCE {
namespace {

// urlSafe turns standard base64 into base64url without padding, in place,
// and gives the length left.
std::size_t urlSafe(std::span<std::uint8_t> text) {
  for (auto& c : text) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return static_cast<std::size_t>(std::find(text.begin(), text.end(), '=') - text.begin());
}

}  // namespace

crypto::SecureBytes verifier(crypto::RandomSource& random) {
  // 48 bytes make 64 letters exactly, so there is no padding to drop.
  const crypto::SecureBytes seed = random.secureBytes(48);
  crypto::SecureBytes text = kit::Base64::encodeSecret(seed.view());
  urlSafe(text.mutableView());
  return text;
}

std::string challenge(std::span<const std::uint8_t> verifier) {
  const crypto::Digest digest = crypto::Sha256::hash(verifier);
  std::string text = kit::Base64::encode(digest);
  const std::size_t length = urlSafe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  text.resize(length);
  return text;
}

}  // namespace vellacort::phone::PKCE
