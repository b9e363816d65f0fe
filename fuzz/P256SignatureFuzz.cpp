// P256SignatureFuzz feeds arbitrary bytes to P-256 signature verification
// and to both public-key readers. Beyond "no crash, no read past the end":
// - an accepted signature is one short-form DER SEQUENCE covering every
//   byte, and neither one byte more nor one byte less is accepted;
// - the twin (r, n−s) of an accepted signature is accepted too, since
//   verification takes a high S as well as a low one;
// - a public key that reads back gives exactly the bytes it was read from.
// Seeds (fuzz/corpus/P256SignatureFuzz/) hold signatures by the key below
// over kMessage, in low-S, high-S and BER forms, and the key's two encodings.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "Check.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/P256.hpp"

namespace {

using vellacort::crypto::Bytes;
using vellacort::crypto::CryptoError;
using vellacort::crypto::P256PrivateKey;
using vellacort::crypto::P256PublicKey;

// The private key of RFC 6979's P-256 example.
constexpr std::uint8_t kScalar[32] = {0xc9, 0xaf, 0xa9, 0xd8, 0x45, 0xba, 0x75, 0x16, 0x6b, 0x5c, 0x21,
                                      0x57, 0x67, 0xb1, 0xd6, 0x93, 0x4e, 0x50, 0xc3, 0xdb, 0x36, 0xe8,
                                      0x9b, 0x12, 0x7b, 0x8a, 0x62, 0x2b, 0x12, 0x0f, 0x67, 0x21};
constexpr std::uint8_t kMessage[] = {'v', 'e', 'l', 'l', 'a', 'c', 'o', 'r', 't', ' ', 'f', 'u', 'z', 'z'};

using vellacort::fuzz::check;

// twinOf gives the DER of (r, n−s), or nothing when the input does not parse.
Bytes twinOf(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())), &ECDSA_SIG_free);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                            &EC_GROUP_free);
  if (sig == nullptr || group == nullptr) {
    return {};
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  BIGNUM* newR = BN_dup(r);
  BIGNUM* newS = BN_new();
  if (newR == nullptr || newS == nullptr || BN_sub(newS, EC_GROUP_get0_order(group.get()), s) != 1 ||
      ECDSA_SIG_set0(sig.get(), newR, newS) != 1) {
    BN_free(newR);
    BN_free(newS);
    return {};
  }
  int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) {
    return {};
  }
  Bytes out(static_cast<std::size_t>(length));
  unsigned char* write = out.data();
  i2d_ECDSA_SIG(sig.get(), &write);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const P256PublicKey key = P256PrivateKey::fromRaw(kScalar).publicKey();
  const std::span<const std::uint8_t> input(data, size);
  Bytes copy(input.begin(), input.end());  // an exact-size buffer, so ASan sees any over-read

  if (key.verify(copy, kMessage)) {
    check(copy.size() >= 8 && copy.size() <= 72 && copy[0] == 0x30 && copy[1] == copy.size() - 2);
    Bytes longer = copy;
    longer.push_back(0);
    check(!key.verify(longer, kMessage));
    check(!key.verify(std::span(copy).first(copy.size() - 1), kMessage));
    Bytes twin = twinOf(copy);
    check(!twin.empty() && key.verify(twin, kMessage));
  }

  try {
    P256PublicKey parsed = P256PublicKey::fromDer(copy);
    check(parsed.der() == copy);
    check(P256PublicKey::fromX963(parsed.x963()).der() == copy);
  } catch (const CryptoError&) {
  }
  try {
    P256PublicKey parsed = P256PublicKey::fromX963(copy);
    check(parsed.x963() == copy);
    check(P256PublicKey::fromDer(parsed.der()).x963() == copy);
  } catch (const CryptoError&) {
  }
  return 0;
}
