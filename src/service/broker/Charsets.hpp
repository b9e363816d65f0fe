#pragma once
// Charsets turns the bytes of a mail's text into UTF-8 for the mail reader
// (bodies and encoded words), in the few charsets it knows: UTF-8, US-ASCII,
// Latin-1 and Windows-1252. It also holds the two text steps every part of
// the reader shares: bytes read as UTF-8, and the lower case that names are
// compared in. A charset it does not know reads nothing: no text is ever
// shown as a guess.
// Pure; callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellacort::service {

enum class Charset { utf8, ascii, latin1, cp1252, unknown };

namespace Charsets {

// named is the charset a lower-case name stands for, or unknown.
Charset named(std::string_view lowered);

// decode reads `bytes` in `charset` into UTF-8: in UTF-8 each ill-formed
// part is one U+FFFD; a byte a single-byte charset refuses is U+FFFD when
// `substitute`, else the whole text is nothing. Nothing for an unknown
// charset.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes, Charset charset, bool substitute);

// Refused says, byte by byte, which bytes a single-byte charset holds no
// character for.
using Refused = std::array<bool, 256>;

// refused is the bytes `charset` refuses, or nullptr when decode refuses
// none (UTF-8, a charset that reads every byte, an unknown charset).
const Refused* refused(Charset charset);

// lower is Unicode's lower case of `text` read as UTF-8 (its root-locale
// full mapping).
std::string lower(std::string_view text);

}  // namespace Charsets

}  // namespace vellacort::service
