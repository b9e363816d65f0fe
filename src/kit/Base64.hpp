#pragma once
// Base64 is the one encoder and the one strict decoder of every base64 text
// the kit writes or reads: envelope fields, card keys and signatures, and the
// bodies that travel inside them. Only the standard alphabet with "="
// padding is accepted: no line breaks, no spaces, no URL-safe letters, no
// missing padding, and no stray bits in the last group, so every byte string
// has exactly one text and decoding then encoding gives the text back.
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

// decode reads a strict base64 text, or gives nothing when the text is not
// one (the empty text decodes to no bytes).
std::optional<crypto::Bytes> decode(std::string_view text);

// decodeSecret is decode for texts that carry secret values: the bytes go
// straight into a SecureBytes of their final size, and nothing of a failed
// decode is left behind.
std::optional<crypto::SecureBytes> decodeSecret(std::string_view text);

}  // namespace vellacort::kit::Base64
