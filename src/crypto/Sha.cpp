/*
 * Computes digests through OpenSSL's EVP interface and turns its failures into CryptoError.
 * Incremental hashing keeps a started context between calls: update feeds it, finish reads the
 * digest and starts it again, and revive supplies a new one after a move. The one-shot functions
 * keep nothing between calls.
 */
#include "crypto/Sha.hpp"

#include <openssl/evp.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Ossl.hpp"

namespace vellacort::crypto {

struct Sha256::Context {
  ossl::MdCtx ctx{EVP_MD_CTX_new()};
};

namespace {

// Also takes the null that EVP_MD_CTX_new returns when allocation fails, so callers pass its
// result unchecked.
void startSha256(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function could not start");
  }
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { startSha256(ctx_->ctx.get()); }
// Defined here, where Context is complete; unique_ptr cannot delete a type the header only
// declares.
Sha256::~Sha256() = default;

// A moved-from hasher starts a fresh message rather than crash.
void Sha256::revive() {
  if (!ctx_) {
    ctx_ = std::make_unique<Context>();
    startSha256(ctx_->ctx.get());
  }
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  revive();
  if (!bytes.empty() && EVP_DigestUpdate(ctx_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function failed");
  }
}

Digest Sha256::finish() {
  revive();
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_->ctx.get(), out.data(), &length) != 1 || length != out.size()) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function failed");
  }
  // A finalised context takes no more input until it is initialised again; this lets the next
  // update begin a new message.
  startSha256(ctx_->ctx.get());
  return out;
}

Digest Sha256::hash(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function failed");
  }
  return out;
}

std::string Sha256::hex(std::span<const std::uint8_t> bytes) { return toHex(hash(bytes)); }

Digest sha3_256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha3_256(), nullptr) != 1) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function failed");
  }
  return out;
}

SecureBytes shake256(std::span<const std::uint8_t> bytes, std::size_t length) {
  SecureBytes out(length);
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  // SHAKE has no fixed digest size, so the output length goes to the final call;
  // XWingPrivateKey::fromSeed asks for its whole expansion at once.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) {
    throw CryptoError(CryptoError::Kind::failed, "the hash function failed");
  }
  return out;
}

}  // namespace vellacort::crypto
