/*
 * Runs both halves of HKDF-SHA256 through one helper that fills OpenSSL's parameter list for the
 * chosen mode. Extract condenses salt and input key into 32 bytes, expand stretches such a key
 * with info to the length asked for, and derive chains the two. A failure inside OpenSSL leaves as
 * a CryptoError after the error queue is cleared.
 */
#include "crypto/Hkdf.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Ossl.hpp"

namespace vellacort::crypto::Hkdf {

namespace {

using ossl::Kdf;
using ossl::KdfCtx;

// OpenSSL's parameter lists take non-const pointers to read-only input.
void* unconst(std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer, so a real address stands in for it; the size passed
  // beside it is still 0.
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

// run drives OpenSSL's HKDF in one of its modes; the input spans are only
// read.
void run(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
         std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // Fetched on first use and then shared, with a context of its own for each call. A failed fetch
  // is kept too: every later call then throws.
  static const Kdf kHkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  KdfCtx ctx(kHkdf ? EVP_KDF_CTX_new(kHkdf.get()) : nullptr);
  // The parameter takes a non-const char pointer, hence the local array; the size 0 given with it
  // makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, unconst(key), key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, unconst(salt), salt.size());
  } else {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, unconst(info), info.size());
  }
  params[n++] = OSSL_PARAM_construct_end();
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::failed, "the key derivation failed");
  }
}

}  // namespace

SecureBytes extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  SecureBytes prk(kHashSize);
  run(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, prk.mutableView());
  return prk;
}

SecureBytes expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info, std::size_t length) {
  if (length > kMaxOutput) {
    throw CryptoError(CryptoError::Kind::malformed, "an HKDF-SHA256 output cannot be longer than 8160 bytes");
  }
  if (prk.size() < kHashSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an HKDF-SHA256 pseudo-random key must be at least 32 bytes");
  }
  SecureBytes out(length);
  // A length of 0 gives the empty buffer without a call to OpenSSL.
  if (length > 0) {
    run(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out.mutableView());
  }
  return out;
}

SecureBytes derive(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> info, std::size_t length) {
  // Checked here as well as in expand, so an overlong request is refused before the extract is
  // run.
  if (length > kMaxOutput) {
    throw CryptoError(CryptoError::Kind::malformed, "an HKDF-SHA256 output cannot be longer than 8160 bytes");
  }
  SecureBytes prk = extract(salt, ikm);
  return expand(prk.view(), info, length);
}

}  // namespace vellacort::crypto::Hkdf
