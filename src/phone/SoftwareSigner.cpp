/*
 * Signs with one P-256 and one ML-DSA-65 key, both fixed at construction: made afresh, or read
 * from stored forms. blob and pqBlob give back what the second constructor takes, so a signer
 * rebuilt from both keeps its public keys.
 */
#include "phone/SoftwareSigner.hpp"

#include <cstring>

#include "crypto/CryptoError.hpp"

namespace vellacort::phone {
namespace {

// freshPQ makes an ML-DSA-65 key, trying once more if the first attempt
// fails; a second failure goes up.
crypto::MlDsa65PrivateKey freshPQ() {
  try {
    return crypto::MlDsa65PrivateKey::generate();
  } catch (const crypto::CryptoError&) {
    return crypto::MlDsa65PrivateKey::generate();
  }
}

crypto::MlDsa65PrivateKey storedPQ(std::optional<std::span<const std::uint8_t>> pqBlob) {
  // The tag may be read only once the span is known not to be empty. Falling through to freshPQ
  // gives a new public key, which lasts only if pqBlob is stored again.
  if (pqBlob && !pqBlob->empty() && (*pqBlob)[0] == SoftwareSigner::kTagSeed) {
    return crypto::MlDsa65PrivateKey::fromSeed(pqBlob->subspan(1));
  }
  return freshPQ();
}

}  // namespace

SoftwareSigner::SoftwareSigner() : key_(crypto::P256PrivateKey::generate(true)), pq_(freshPQ()) {}

SoftwareSigner::SoftwareSigner(std::span<const std::uint8_t> blob, std::optional<std::span<const std::uint8_t>> pqBlob)
    : key_(crypto::P256PrivateKey::fromRaw(blob)), pq_(storedPQ(pqBlob)) {}

crypto::SecureBytes SoftwareSigner::blob() const { return key_.raw(); }

crypto::SecureBytes SoftwareSigner::pqBlob() const {
  const crypto::SecureBytes& seed = pq_.seed();
  // One byte more than the seed: the tag at index 0, the seed from index 1, as storedPQ expects.
  crypto::SecureBytes out(seed.size() + 1);
  out.data()[0] = kTagSeed;
  std::memcpy(out.data() + 1, seed.data(), seed.size());
  return out;
}

crypto::Bytes SoftwareSigner::publicKeyDER() const { return key_.publicKey().der(); }

crypto::Bytes SoftwareSigner::pqPublicKey() const { return pq_.publicKey().raw(); }

crypto::Bytes SoftwareSigner::signature(std::span<const std::uint8_t> message) const { return key_.sign(message); }

crypto::Bytes SoftwareSigner::pqSignature(std::span<const std::uint8_t> message) const { return pq_.sign(message); }

}  // namespace vellacort::phone
