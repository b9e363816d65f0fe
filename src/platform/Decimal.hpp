#pragma once
// Decimal reads a whole number written in decimal digits, for every reader
// of numbers in text: build numbers, the app's version numbers, command-line
// values, the HTTP Content-Length, a URL's port, a process's start time,
// the cloud store's sequence numbers and change tokens.
// Each read takes the whole text or nothing: no spaces, no other base, no
// exponent, nothing past the type's range. A caller that allows spaces
// trims them itself first.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellacort::platform::Decimal {

// readSigned gives the number `text` spells as an optional "+" or "-" and
// then one or more digits, or nothing when it spells anything else or a
// number outside the signed 64-bit range (whose most negative value is in).
std::optional<std::int64_t> readSigned(std::string_view text);

// readUnsigned gives the number `text` spells as one or more digits and
// nothing else, no sign either, or nothing when it spells anything else or
// a number past the unsigned 64-bit range.
std::optional<std::uint64_t> readUnsigned(std::string_view text);

}  // namespace vellacort::platform::Decimal
