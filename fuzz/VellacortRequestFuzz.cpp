// Feeds arbitrary JSON to the phone's request check, as the object a computer
// sent, under a fixed pinned key. It refuses only with RequestError, and a
// request it accepts is one the pinned key signed: so with a key no input
// can sign for, nothing that reaches the signature check gets through, and
// each refusal is one of the checks before it or the signature's own.
// The display readers behind it (the pending list, the pairing record)
// get the same bytes and must never throw at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "crypto/P256.hpp"
#include "kit/JsonReader.hpp"
#include "phone/Pairing.hpp"
#include "phone/PendingList.hpp"
#include "phone/RequestError.hpp"
#include "phone/VellacortRequest.hpp"

using vellacort::phone::RequestError;

using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vellacort::crypto::Bytes pinned = vellacort::crypto::P256PrivateKey::generate().publicKey().der();
  nlohmann::json object;
  try {
    object = vellacort::kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vellacort::kit::JsonReadError&) {
    return 0;
  }
  try {
    vellacort::phone::VellacortRequest::fromDaemon(object, pinned, std::nullopt);
    check(false);  // nobody holds the pinned key's private half
  } catch (const RequestError& e) {
    check(e.which() != RequestError::Case::expired && e.which() != RequestError::Case::daemon);
  }
  vellacort::phone::PendingList::from(object, 1'700'000'000.0);
  try {
    vellacort::phone::Pairing::from(object);
  } catch (const RequestError& e) {
    check(e.which() == RequestError::Case::malformed);
  }
  return 0;
}
