#include "crypto/Ed25519.hpp"

#include <openssl/err.h>

#include "crypto/Ossl.hpp"

namespace vellacort::crypto::Ed25519 {

bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) {
    return false;
  }
  const ossl::PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const ossl::MdCtx ctx(EVP_MD_CTX_new());
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  // Ed25519 takes no separate digest: the message goes in whole, in one call.
  const bool valid = key != nullptr && ctx != nullptr &&
                     EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) == 1;
  // A refusal is an answer here, not an error for a later message to find.
  ERR_clear_error();
  return valid;
}

}  // namespace vellacort::crypto::Ed25519
