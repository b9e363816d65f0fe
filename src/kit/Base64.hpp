#pragma once
// Base64 is the one encoder and the decoders of every base64 text this
// system writes or reads. The strict decoder reads what the kit writes:
// envelope fields, card keys and signatures, and the bodies that travel
// inside them. It accepts only the standard alphabet with "=" padding: no
// line breaks, no spaces, no URL-safe letters, no missing padding, and no
// stray bits in the last group, so every byte string has exactly one text
// and decoding then encoding gives the text back. The two forgiving
// decoders read what others wrote: mail bodies and encoded words, whose
// writers break lines and drop padding (lenient), and the URL-safe text an
// agent hands over as a whole mail (URL-safe). They skip what is not a
// letter, supply missing padding and ignore bits left over in the last
// group.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/SecureBytes.hpp"

namespace vellacort::kit::Base64 {

// encode writes `bytes` in the standard alphabet with "=" padding, one line.
std::string encode(std::span<const std::uint8_t> bytes);

// encodeSecret is encode for secret bytes: the text goes straight into a
// SecureBytes of its final size.
crypto::SecureBytes encodeSecret(std::span<const std::uint8_t> bytes);

// decode reads a strict base64 text, or gives nothing when the text is not
// one (the empty text decodes to no bytes).
std::optional<crypto::Bytes> decode(std::string_view text);

// decodeSecret is decode for texts that carry secret values: the bytes go
// straight into a SecureBytes of their final size, and nothing of a failed
// decode is left behind.
std::optional<crypto::SecureBytes> decodeSecret(std::string_view text);

// decodeLenient reads standard base64 forgivingly: every character outside
// the alphabet is skipped (padding, blanks, line breaks, and the URL-safe
// "-" and "_" too), a lone last letter is dropped, and missing padding is
// supplied. Never fails; nothing usable gives no bytes.
crypto::Bytes decodeLenient(std::string_view text);

// decodeUrlSafe reads URL-safe base64 forgivingly: "-" and "_" stand for
// "+" and "/" (which are read as well), every other character outside the
// alphabet is skipped, and missing padding is supplied. Nothing when the
// number of letters leaves a remainder of 1 when divided by 4; the empty
// text is no bytes.
std::optional<crypto::Bytes> decodeUrlSafe(std::string_view text);

// isLetter is whether `c` is one of the 64 letters of the standard
// alphabet, the characters decodeLenient reads.
bool isLetter(char c);

}  // namespace vellacort::kit::Base64
