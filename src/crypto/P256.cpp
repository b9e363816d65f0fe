#include "crypto/P256.hpp"

// Implementation details: keys are OpenSSL EVP_PKEYs made with
// EVP_PKEY_fromdata from bytes we checked ourselves. The public point of an
// imported scalar is computed here (OpenSSL's import does not derive it and
// would accept a mismatched pair), and every public key, however it came
// in, is rebuilt from its 65-byte point so that der() and x963() always give
// the one canonical form. Signatures are parsed and re-encoded before
// verification: only input that is byte-for-byte the DER encoding of its
// own (r, s) reaches the verifier, so BER forms and trailing bytes fail.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/CryptoError.hpp"
#include "crypto/Ossl.hpp"
#include "crypto/Random.hpp"

namespace vellacort::crypto {

namespace {

using ossl::Bn;
using ossl::BnCtx;
using ossl::EcdsaSig;
using ossl::EcGroup;
using ossl::EcPoint;
using ossl::MdCtx;
using ossl::ParamBld;
using ossl::Params;
using ossl::PKey;
using ossl::PKeyCtx;

constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kPointSize = 65;  // 04 ‖ x ‖ y
constexpr std::size_t kSpkiSize = 91;   // the named-curve SubjectPublicKeyInfo around that point
// A DER signature is SEQUENCE { INTEGER r, INTEGER s } with r, s < n: at
// most 33 content bytes each, so 2 + 2 * (2 + 33) bytes.
constexpr std::size_t kMaxSignatureSize = 72;
constexpr char kGroupName[] = "prime256v1";

constexpr char kNotPublicKey[] = "that is not a P-256 public key";
constexpr char kScalarLength[] = "a P-256 private key has 32 bytes";
constexpr char kScalarRange[] = "that P-256 private key is out of range";
constexpr char kKeyFailed[] = "the P-256 key could not be made";
constexpr char kSignFailed[] = "the P-256 signature could not be made";

// fail drops OpenSSL's queued errors so none of them turns up in a later
// message on this thread, then throws `sentence` as a fault of `kind`.
[[noreturn]] void fail(CryptoError::Kind kind, const char* sentence) {
  ERR_clear_error();
  throw CryptoError(kind, sentence);
}

const EC_GROUP& group() {
  static const EcGroup kGroup(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (kGroup == nullptr) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  return *kGroup;
}

const BIGNUM& order() { return *EC_GROUP_get0_order(&group()); }

// halfOrder is ⌊n/2⌋: an s above it is the high twin of n−s.
const BIGNUM& halfOrder() {
  static const Bn kHalf = [] {
    Bn half(BN_new());
    if (half == nullptr || BN_rshift1(half.get(), &order()) != 1) {
      return Bn();
    }
    return half;
  }();
  if (kHalf == nullptr) {
    fail(CryptoError::Kind::failed, kSignFailed);
  }
  return *kHalf;
}

PKey keyFromParams(const ParamBld& builder, int selection) {
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  return PKey(raw);
}

// pointOf computes d·G as the uncompressed point, or throws.
std::array<std::uint8_t, kPointSize> pointOf(const BIGNUM& d) {
  BnCtx ctx(BN_CTX_secure_new());
  EcPoint point(EC_POINT_new(&group()));
  std::array<std::uint8_t, kPointSize> out{};
  if (ctx == nullptr || point == nullptr || EC_POINT_mul(&group(), point.get(), &d, nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(&group(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) !=
          out.size()) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  return out;
}

// scalarOf reads a 32-byte big-endian scalar into a BIGNUM kept in
// OpenSSL's secure heap and marked for constant-time use; it gives nothing
// when the scalar is not in [1, n−1].
Bn scalarOf(std::span<const std::uint8_t> scalar) {
  Bn d(BN_secure_new());
  if (d == nullptr || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), &order()) >= 0) {
    return Bn();
  }
  return d;
}

}  // namespace

struct P256PublicKey::State {
  PKey pkey;
  Bytes point;  // 65-byte uncompressed point
  Bytes der;    // 91-byte SubjectPublicKeyInfo
};

struct P256PrivateKey::State {
  PKey pkey;
  SecureBytes scalar;
  P256PublicKey publicKey;
};

P256PublicKey::P256PublicKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}
P256PrivateKey::P256PrivateKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}

P256PublicKey P256PublicKey::fromX963(std::span<const std::uint8_t> point) {
  if (point.size() != kPointSize || point[0] != 0x04) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  // oct2point refuses coordinates that are not on the curve; the encoding
  // above cannot name the point at infinity, but say so anyway.
  EcPoint parsed(EC_POINT_new(&group()));
  if (parsed == nullptr || EC_POINT_oct2point(&group(), parsed.get(), point.data(), point.size(), nullptr) != 1 ||
      EC_POINT_is_at_infinity(&group(), parsed.get()) == 1 ||
      EC_POINT_is_on_curve(&group(), parsed.get(), nullptr) != 1) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  ParamBld builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  PKey pkey = keyFromParams(builder, EVP_PKEY_PUBLIC_KEY);
  int length = i2d_PUBKEY(pkey.get(), nullptr);
  if (length != static_cast<int>(kSpkiSize)) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  Bytes der(kSpkiSize);
  unsigned char* out = der.data();
  if (i2d_PUBKEY(pkey.get(), &out) != length) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  return P256PublicKey(
      std::make_shared<const State>(State{std::move(pkey), Bytes(point.begin(), point.end()), std::move(der)}));
}

P256PublicKey P256PublicKey::fromDer(std::span<const std::uint8_t> der) {
  // Only the canonical named-curve, uncompressed SubjectPublicKeyInfo is a
  // key here; anything longer is not worth handing to the parser.
  if (der.empty() || der.size() > kSpkiSize) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  const unsigned char* cursor = der.data();
  PKey parsed(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (parsed == nullptr || cursor != der.data() + der.size() || EVP_PKEY_is_a(parsed.get(), "EC") != 1) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  std::array<std::uint8_t, kPointSize> point{};
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(parsed.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                      &length) != 1 ||
      length != point.size()) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  // Rebuilding from the point and insisting on the same bytes refuses other
  // curves, explicit parameters, compressed points and trailing bytes alike.
  P256PublicKey key = fromX963(point);
  if (key.state_->der.size() != der.size() || !std::equal(der.begin(), der.end(), key.state_->der.begin())) {
    fail(CryptoError::Kind::malformed, kNotPublicKey);
  }
  return key;
}

Bytes P256PublicKey::der() const { return state_->der; }
Bytes P256PublicKey::x963() const { return state_->point; }

bool P256PublicKey::verify(std::span<const std::uint8_t> signatureDer, std::span<const std::uint8_t> message) const {
  if (signatureDer.empty() || signatureDer.size() > kMaxSignatureSize) {
    return false;
  }
  const unsigned char* cursor = signatureDer.data();
  EcdsaSig parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signatureDer.size())));
  if (parsed == nullptr || cursor != signatureDer.data() + signatureDer.size()) {
    ERR_clear_error();
    return false;
  }
  std::array<unsigned char, kMaxSignatureSize + 8> again{};
  if (i2d_ECDSA_SIG(parsed.get(), nullptr) != static_cast<int>(signatureDer.size())) {
    ERR_clear_error();
    return false;
  }
  unsigned char* out = again.data();
  if (i2d_ECDSA_SIG(parsed.get(), &out) != static_cast<int>(signatureDer.size()) ||
      std::memcmp(again.data(), signatureDer.data(), signatureDer.size()) != 0) {
    ERR_clear_error();
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  bool ok = ctx != nullptr &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, state_->pkey.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signatureDer.data(), signatureDer.size(), data, message.size()) == 1;
  if (!ok) {
    ERR_clear_error();
  }
  return ok;
}

P256PrivateKey P256PrivateKey::fromRaw(std::span<const std::uint8_t> scalar) {
  if (scalar.size() != kScalarSize) {
    fail(CryptoError::Kind::malformed, kScalarLength);
  }
  Bn d = scalarOf(scalar);
  if (d == nullptr) {
    fail(CryptoError::Kind::malformed, kScalarRange);
  }
  std::array<std::uint8_t, kPointSize> point = pointOf(*d);
  ParamBld builder(OSSL_PARAM_BLD_new());
  // A secure BIGNUM makes the builder keep the scalar in the secure heap
  // and clear it when the parameters are freed.
  if (builder == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    fail(CryptoError::Kind::failed, kKeyFailed);
  }
  PKey pkey = keyFromParams(builder, EVP_PKEY_KEYPAIR);
  P256PublicKey publicKey = P256PublicKey::fromX963(point);
  return P256PrivateKey(
      std::make_shared<const State>(State{std::move(pkey), SecureBytes(scalar), std::move(publicKey)}));
}

P256PrivateKey P256PrivateKey::generate(bool compactRepresentable) {
  // Candidates are drawn until one lies in [1, n−1]; n is so close to 2^256
  // that a second draw is needed about once in 2^32 keys.
  SecureBytes scalar = Random::secureBytes(kScalarSize);
  Bn d = scalarOf(scalar.view());
  while (d == nullptr) {
    scalar = Random::secureBytes(kScalarSize);
    d = scalarOf(scalar.view());
  }
  if (compactRepresentable) {
    // The point's x alone then names the key: y is the smaller of y and
    // p−y. Replacing d by n−d negates the point, which swaps the two.
    std::array<std::uint8_t, kPointSize> point = pointOf(*d);
    Bn y(BN_bin2bn(point.data() + 1 + kScalarSize, static_cast<int>(kScalarSize), nullptr));
    Bn p(BN_new());
    BnCtx ctx(BN_CTX_new());
    if (y == nullptr || p == nullptr || ctx == nullptr ||
        EC_GROUP_get_curve(&group(), p.get(), nullptr, nullptr, ctx.get()) != 1 ||
        BN_sub(p.get(), p.get(), y.get()) != 1) {
      fail(CryptoError::Kind::failed, kKeyFailed);
    }
    if (BN_cmp(y.get(), p.get()) > 0) {
      if (BN_sub(d.get(), &order(), d.get()) != 1 ||
          BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(scalar.size())) != static_cast<int>(kScalarSize)) {
        fail(CryptoError::Kind::failed, kKeyFailed);
      }
    }
  }
  return fromRaw(scalar.view());
}

SecureBytes P256PrivateKey::raw() const { return state_->scalar.copy(); }

P256PublicKey P256PrivateKey::publicKey() const { return state_->publicKey; }

Bytes P256PrivateKey::sign(std::span<const std::uint8_t> message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  std::array<unsigned char, kMaxSignatureSize> der{};
  std::size_t length = der.size();
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, state_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), der.data(), &length, data, message.size()) != 1) {
    fail(CryptoError::Kind::failed, kSignFailed);
  }
  // OpenSSL leaves s as it falls; every verifier accepts the low one, and
  // some accept nothing else.
  const unsigned char* cursor = der.data();
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (sig == nullptr) {
    fail(CryptoError::Kind::failed, kSignFailed);
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  if (BN_cmp(s, &halfOrder()) > 0) {
    Bn newR(BN_dup(r));
    Bn newS(BN_new());
    if (newR == nullptr || newS == nullptr || BN_sub(newS.get(), &order(), s) != 1 ||
        ECDSA_SIG_set0(sig.get(), newR.get(), newS.get()) != 1) {
      fail(CryptoError::Kind::failed, kSignFailed);
    }
    newR.release();  // now owned by sig
    newS.release();
  }
  int outLength = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (outLength <= 0 || outLength > static_cast<int>(kMaxSignatureSize)) {
    fail(CryptoError::Kind::failed, kSignFailed);
  }
  Bytes out(static_cast<std::size_t>(outLength));
  unsigned char* write = out.data();
  if (i2d_ECDSA_SIG(sig.get(), &write) != outLength) {
    fail(CryptoError::Kind::failed, kSignFailed);
  }
  return out;
}

}  // namespace vellacort::crypto
