#include "crypto/X25519.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/CryptoError.hpp"

namespace vellacort::crypto::X25519 {

namespace {

template <auto Free>
struct Deleter {
  void operator()(auto* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;

PKey privateKeyOf(std::span<const std::uint8_t> privateKey) {
  if (privateKey.size() != kKeySize) {
    throw CryptoError("an X25519 private key must be 32 bytes");
  }
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!key) {
    ERR_clear_error();
    throw CryptoError("the X25519 key could not be made");
  }
  return key;
}

}  // namespace

Bytes publicKey(std::span<const std::uint8_t> privateKey) {
  PKey key = privateKeyOf(privateKey);
  Bytes out(kKeySize);
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != kKeySize) {
    ERR_clear_error();
    throw CryptoError("the X25519 key could not be made");
  }
  return out;
}

SecureBytes sharedSecret(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> peerPublic) {
  if (peerPublic.size() != kKeySize) {
    throw CryptoError("an X25519 public key must be 32 bytes");
  }
  PKey key = privateKeyOf(privateKey);
  PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  PKeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  SecureBytes out(kKeySize);
  std::size_t length = out.size();
  // OpenSSL refuses an all-zero result (a low-order peer point) in the
  // derive step; that refusal must reach the caller as a failure.
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != kKeySize) {
    ERR_clear_error();
    throw CryptoError("the X25519 exchange failed");
  }
  return out;
}

}  // namespace vellacort::crypto::X25519
