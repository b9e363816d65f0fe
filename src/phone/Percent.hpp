#pragma once
// Percent is the phone's one percent-encoding: every byte other than the
// letters, digits, "-", ".", "_" and "~" of ASCII becomes "%" and two
// upper-case hex digits, so no text from outside can add a path segment,
// a query item or a form field. It encodes everything it is given (there
// is no "send it unencoded" way out), into a plain text or, for codes and
// tokens, straight into wiped memory. It also reads the query items of a
// link or a redirect back.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone::Percent {

// encode gives `text` percent-encoded.
std::string encode(std::string_view text);
// encodeSecret gives `bytes` percent-encoded in a SecureBytes of the
// encoding's size.
crypto::SecureBytes encodeSecret(std::span<const std::uint8_t> bytes);
// encodedSize gives the length of the encoding of `bytes`.
std::size_t encodedSize(std::span<const std::uint8_t> bytes);
// encodeInto writes the encoding of `bytes` to `out`, which holds at least
// encodedSize(bytes) bytes, and gives the length written.
std::size_t encodeInto(std::span<const std::uint8_t> bytes, std::uint8_t* out);

// decode undoes percent-encoding, or gives nothing for a broken escape.
// "+" stays "+".
std::optional<std::string> decode(std::string_view text);

// queryItems gives the items of a query (the text after "?" and before
// "#"), each name and value decoded, in order; an item without "=" has an
// empty value. Nothing when an escape is broken.
std::optional<std::vector<std::pair<std::string, std::string>>> queryItems(std::string_view query);

}  // namespace vellacort::phone::Percent
