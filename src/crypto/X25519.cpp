#include "crypto/X25519.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Ossl.hpp"

namespace vellacort::crypto::X25519 {

namespace {

using ossl::PKey;
using ossl::PKeyCtx;

}  // namespace

// OpenSSL wipes the private key when the last reference goes; exchanges
// only read the key, so one object serves every thread.
struct PrivateKey::State {
  PKey key;
  Bytes publicKey;
};

PrivateKey::PrivateKey(std::span<const std::uint8_t> raw) {
  if (raw.size() != kKeySize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X25519 private key must be 32 bytes");
  }
  auto state = std::make_shared<State>();
  state->key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  state->publicKey.resize(kKeySize);
  std::size_t length = kKeySize;
  if (!state->key || EVP_PKEY_get_raw_public_key(state->key.get(), state->publicKey.data(), &length) != 1 ||
      length != kKeySize) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::failed, "the X25519 key could not be made");
  }
  state_ = std::move(state);
}

const Bytes& PrivateKey::publicKey() const { return state_->publicKey; }

SecureBytes PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublic) const {
  if (peerPublic.size() != kKeySize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X25519 public key must be 32 bytes");
  }
  PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  PKeyCtx ctx(EVP_PKEY_CTX_new(state_->key.get(), nullptr));
  SecureBytes out(kKeySize);
  std::size_t length = out.size();
  // OpenSSL refuses an all-zero result (a low-order peer point) in the
  // derive step; that refusal must reach the caller as a failure.
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != kKeySize) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::failed, "the X25519 exchange failed");
  }
  return out;
}

Bytes publicKey(std::span<const std::uint8_t> privateKey) { return PrivateKey(privateKey).publicKey(); }

SecureBytes sharedSecret(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> peerPublic) {
  return PrivateKey(privateKey).sharedSecret(peerPublic);
}

}  // namespace vellacort::crypto::X25519
