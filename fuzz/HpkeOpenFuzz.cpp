// Fuzzes HPKE open, the one place where bytes from the cloud or the local
// network meet the recipient's private key.
//
// Input: one mode byte, then
//  - mode even (any message): two bytes of enc length, one of info length,
//    one of aad length, then enc, info, aad and the rest as the ciphertext.
//    Every refusal must be a CryptoError, with nothing read past the end of
//    any part; a message that opens (the seeds are real ones) must no longer
//    open with one bit of its tag changed.
//  - mode odd (a real message): one byte of info length, one of aad length,
//    two bytes naming a bit, then info, aad and the rest as the plaintext. It
//    is sealed to the fixed recipient and must open to itself; with the
//    named bit of enc or ciphertext changed it must not open.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "Check.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Hpke.hpp"
#include "crypto/Sha.hpp"
#include "crypto/XWing.hpp"

namespace {

using vellacort::crypto::Bytes;
using vellacort::crypto::CryptoError;
using vellacort::crypto::XWingPrivateKey;
using vellacort::fuzz::check;
namespace Hpke = vellacort::crypto::Hpke;

// Reader hands out the input in parts and never past its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (in_.size() < n) {
      return std::nullopt;
    }
    auto out = in_.first(n);
    in_ = in_.subspan(n);
    return out;
  }
  std::span<const std::uint8_t> rest() const { return in_; }

 private:
  std::span<const std::uint8_t> in_;
};

// Copies of each part, so a read past a part's end is a read past its own
// heap block, which the address sanitizer reports.
Bytes copyOf(std::span<const std::uint8_t> part) { return Bytes(part.begin(), part.end()); }

const XWingPrivateKey& recipient() {
  static const XWingPrivateKey key = XWingPrivateKey::fromSeed(Bytes(32, 0x46));
  return key;
}

bool opens(std::span<const std::uint8_t> enc, std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> ciphertext, const Bytes* expected) {
  try {
    const auto plaintext = Hpke::open(recipient(), enc, info, aad, ciphertext);
    // It opens only to what was sealed.
    check(expected == nullptr ||
          std::equal(plaintext.view().begin(), plaintext.view().end(), expected->begin(), expected->end()));
    return true;
  } catch (const CryptoError&) {
    return false;
  }
}

void anyMessage(Reader& in) {
  const auto header = in.take(5);
  if (!header) {
    return;
  }
  const std::size_t encLength = ((*header)[0] << 8 | (*header)[1]) % 1400;
  const auto enc = in.take(encLength);
  const auto info = in.take((*header)[2]);
  const auto aad = in.take((*header)[3]);
  if (!enc || !info || !aad) {
    return;
  }
  Bytes ciphertext = copyOf(in.rest());
  if (!opens(copyOf(*enc), copyOf(*info), copyOf(*aad), ciphertext, nullptr)) {
    return;
  }
  ciphertext.back() ^= 0x01;
  check(!opens(copyOf(*enc), copyOf(*info), copyOf(*aad), ciphertext, nullptr));  // a changed tag never opens
}

void roundTrip(Reader& in) {
  const auto header = in.take(4);
  if (!header) {
    return;
  }
  const auto info = in.take((*header)[0]);
  const auto aad = in.take((*header)[1]);
  if (!info || !aad) {
    return;
  }
  const Bytes plaintext = copyOf(in.rest());
  // The encapsulation seed comes from the input so that a crash replays.
  Bytes eseed = copyOf(vellacort::crypto::sha3_256(plaintext));
  const auto more = vellacort::crypto::sha3_256(*info);
  eseed.insert(eseed.end(), more.begin(), more.end());
  Hpke::Sealed sealed = Hpke::sealDerand(recipient().publicKey(), *info, *aad, plaintext, eseed);
  check(opens(sealed.enc, *info, *aad, sealed.ciphertext, &plaintext));  // our own message opens
  const std::size_t bit = ((*header)[2] << 8 | (*header)[3]) % ((sealed.enc.size() + sealed.ciphertext.size()) * 8);
  Bytes& part = bit / 8 < sealed.enc.size() ? sealed.enc : sealed.ciphertext;
  const std::size_t at = bit / 8 < sealed.enc.size() ? bit / 8 : bit / 8 - sealed.enc.size();
  part[at] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  check(!opens(sealed.enc, *info, *aad, sealed.ciphertext, nullptr));  // a changed message never opens
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in({data, size});
  const auto mode = in.take(1);
  if (!mode) {
    return 0;
  }
  if ((*mode)[0] % 2 == 0) {
    anyMessage(in);
  } else {
    roundTrip(in);
  }
  return 0;
}
