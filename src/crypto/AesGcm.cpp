/*
 * Seals and opens whole messages, one call each, through OpenSSL's EVP cipher interface. Both
 * directions check the key and nonce sizes, narrow the lengths to int, then run one chain of EVP
 * calls in a fixed order: init, associated data, text, tag. The first call that fails stops the
 * chain, and the failure leaves as a CryptoError after OpenSSL's error queue is cleared. No state
 * outlives a call, so keeping a nonce from serving twice under one key is up to the caller.
 */
#include "crypto/AesGcm.hpp"

#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Ossl.hpp"

namespace vellacort::crypto::AesGcm {

namespace {

using ossl::CipherCtx;

// OpenSSL gets bare pointers and reads 32 and 12 bytes from them, so a shorter span must be
// refused before the init call.
void checkSizes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  if (key.size() != kKeySize) {
    throw CryptoError(CryptoError::Kind::malformed, "an AES-256-GCM key must be 32 bytes");
  }
  if (nonce.size() != kNonceSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an AES-GCM nonce must be 12 bytes");
  }
}

// EVP_*Update takes int lengths; larger messages are refused rather than
// cut.
int lengthOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw CryptoError(CryptoError::Kind::malformed, "an AES-GCM message is too long");
  }
  return static_cast<int>(bytes.size());
}

}  // namespace

Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> plaintext) {
  checkSizes(key, nonce);
  const int aadLength = lengthOf(aad);
  const int plaintextLength = lengthOf(plaintext);
  // GCM keeps the length of the text, so 100 bytes of plaintext give 116 here: the ciphertext,
  // then the tag.
  Bytes out(plaintext.size() + kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // Associated data goes in with a null output, which makes OpenSSL authenticate it without
  // encrypting it. The tag exists only after the final call, so it is read last.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), aadLength) == 1) &&
            (plaintext.empty() ||
             EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), plaintextLength) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                out.data() + plaintext.size()) == 1;
  if (!ok) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::failed, "the AES-GCM encryption failed");
  }
  return out;
}

SecureBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  checkSizes(key, nonce);
  // Without this the subtraction below would wrap round. Exactly 16 bytes passes: that is the tag
  // of an empty message.
  if (sealed.size() < kTagSize) {
    throw CryptoError(CryptoError::Kind::unopened, kNotAuthentic);
  }
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  const auto tag = sealed.last(kTagSize);
  const int aadLength = lengthOf(aad);
  const int ciphertextLength = lengthOf(ciphertext);
  SecureBytes out(ciphertext.size());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // OpenSSL's tag setter takes a non-const pointer but only reads it.
  auto* tagBytes = const_cast<std::uint8_t*>(tag.data());
  // The tag has to be set before the final call, which compares it; until that succeeds, the bytes
  // in out are unauthenticated.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), aadLength) == 1) &&
            (ciphertext.empty() ||
             EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), ciphertextLength) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tagBytes) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + ciphertext.size(), &length) == 1;
  if (!ok) {
    // The decrypted bytes of a forgery are wiped with `out` as it unwinds.
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::unopened, kNotAuthentic);
  }
  return out;
}

}  // namespace vellacort::crypto::AesGcm
