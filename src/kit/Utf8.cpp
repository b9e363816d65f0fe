/*
 * Decodes and encodes UTF-8 one scalar at a time. Checking and repairing both walk the text
 * through next, which reports how many bytes to step over even when they are ill-formed, so a walk
 * moves forward on any input. Since next returns U+FFFD both for bad bytes and for a real U+FFFD,
 * its callers compare the bytes themselves to tell the two apart.
 */
#include "kit/Utf8.hpp"

#include <cstdint>

namespace vellacort::kit::Utf8 {

std::size_t encode(char32_t scalar, std::uint8_t* out) {
  if (scalar < 0x80) {
    out[0] = static_cast<std::uint8_t>(scalar);
    return 1;
  }
  if (scalar < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | scalar >> 6);
    out[1] = static_cast<std::uint8_t>(0x80 | (scalar & 0x3F));
    return 2;
  }
  if (scalar < 0x10000) {
    // U+20AC, for example, splits into 0x2, 0x02 and 0x2C, which gives the bytes E2 82 AC.
    out[0] = static_cast<std::uint8_t>(0xE0 | scalar >> 12);
    out[1] = static_cast<std::uint8_t>(0x80 | (scalar >> 6 & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (scalar & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | scalar >> 18);
  out[1] = static_cast<std::uint8_t>(0x80 | (scalar >> 12 & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | (scalar >> 6 & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (scalar & 0x3F));
  return 4;
}

char32_t next(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  // Reads without a bound check, so at must be less than the text's size.
  const std::uint8_t lead = byte(0);
  // Set before any return, so a refused lead byte still spans one byte.
  length = 1;
  if (lead < 0x80) {
    return lead;
  }
  std::size_t need = 0;
  char32_t scalar = 0;
  // The allowed range of the second byte narrows for some leads, which
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    scalar = lead & 0x0F;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    scalar = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= text.size()) {
      return 0xFFFD;
    }
    const std::uint8_t b = byte(i);
    // Only the second byte has the narrowed range. ED A0 80, a surrogate, is refused at A0 with
    // length still 1, so the walk reads A0 and 80 again as ill-formed parts of their own.
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      return 0xFFFD;
    }
    scalar = scalar << 6 | (b & 0x3F);
    // Counts only accepted bytes: a text ending after E2 82 returns U+FFFD with length 2, one
    // replacement for both.
    length = i + 1;
  }
  return scalar;
}

bool isWellFormed(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    // U+FFFD comes back for an ill-formed part, and for a real U+FFFD.
    if (next(text, at, length) == 0xFFFD && text.substr(at, length) != kReplacement) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string wellFormed(std::string_view text) {
  std::string out;
  // A starting size only, since one bad byte grows into the three of U+FFFD.
  out.reserve(text.size());
  forEachScalar(text, [&out](char32_t, std::string_view bytes) { out.append(bytes); });
  return out;
}

bool isWhitespace(char32_t scalar) {
  return (scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x1C && scalar <= 0x20) || scalar == 0x85 || scalar == 0xA0 ||
         scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 ||
         scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

}  // namespace vellacort::kit::Utf8
