/*
 * Wraps ICU's UTS #46 conversion so that a failure of the library and a name it rejects both come
 * back as an empty optional.
 */
#include "service/broker/HostAscii.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

namespace vellacort::service::HostAscii {

std::optional<std::string> of(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status), &uidna_close);
  if (U_FAILURE(status) || host.empty() || host.size() > 1024) {
    return std::nullopt;
  }
  char ascii[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), ascii,
                                                sizeof ascii, &info, &status);
  // ICU reports a bad name in info.errors while status still reads as success, so both are tested.
  // A length of exactly 256 leaves no room for the terminator and is refused too.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0 || static_cast<std::size_t>(length) >= sizeof ascii) {
    return std::nullopt;
  }
  return std::string(ascii, static_cast<std::size_t>(length));
}

}  // namespace vellacort::service::HostAscii
