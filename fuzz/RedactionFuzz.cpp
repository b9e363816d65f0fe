// Feeds an upstream's answer and a credential to the redaction. The first
// byte gives the value's length (1 to 32) in its low five bits, whether the
// text was cut in its top bit (after its end when the text's length is
// even, at both ends when it is odd), and in the two bits between a number of
// layers of JSON escaping (0 to 3); the value follows, the text is the
// rest. With layers, the rest's first byte says how each layer escapes
// (two bits a layer: "/" as "\/", letters past ASCII as "\u" escapes), and
// the value, escaped that many times over, is put in the middle of the
// text. Whatever the text, the value as written is gone from it afterwards,
// and from what one, two or three JSON decodes make of it; and a text is
// changed exactly when places are counted. Values holding a byte of the
// mark itself are only run: the mark beside untouched text can spell them
// without anything of the value being left, and the mark can replace
// itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Utf8.hpp"
#include "service/broker/Redaction.hpp"

using vellacort::fuzz::check;
using vellacort::service::Redaction;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void putUnit(char32_t unit, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(unit >> shift) & 0xF];
  }
}

// escaped writes well-formed UTF-8 `text` as the inside of a JSON string,
// as some writer would: quotes, backslashes and controls always escaped,
// "/" and letters past ASCII as `style` says.
std::string escaped(std::string_view text, unsigned style) {
  std::string out;
  vellacort::kit::Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    if (scalar == '"' || scalar == '\\' || (scalar == '/' && (style & 1U) != 0)) {
      out += '\\';
      out += static_cast<char>(scalar);
    } else if (scalar < 0x20) {
      putUnit(scalar, out);
    } else if (scalar >= 0x80 && (style & 2U) != 0) {
      if (scalar >= 0x10000) {
        putUnit(0xD800 + ((scalar - 0x10000) >> 10), out);
        putUnit(0xDC00 + ((scalar - 0x10000) & 0x3FF), out);
      } else {
        putUnit(scalar, out);
      }
    } else {
      out += bytes;
    }
  });
  return out;
}

std::optional<char32_t> unitAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
    return std::nullopt;
  }
  char32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

void putScalar(char32_t scalar, std::string& out) {
  std::uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), vellacort::kit::Utf8::encode(scalar, bytes));
}

// decoded is what a reader that takes `text` as the inside of a JSON
// string makes of it, keeping as it is whatever is not an escape: a lone
// surrogate, a backslash before any other letter, one at the end.
std::string decoded(std::string_view text) {
  static constexpr std::string_view kShort = "\"\\/bfnrt";
  static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\\' && at + 1 < text.size() && kShort.find(text[at + 1]) != std::string_view::npos) {
      out += kMeant[kShort.find(text[at + 1])];
      at += 2;
      continue;
    }
    if (const auto high = unitAt(text, at)) {
      const auto low = unitAt(text, at + 6);
      if (*high >= 0xD800 && *high <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
        putScalar(0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00), out);
        at += 12;
        continue;
      }
      if (*high < 0xD800 || *high > 0xDFFF) {
        putScalar(*high, out);
        at += 6;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const bool cut = (data[0] & 0x80) != 0;
  const unsigned layers = (data[0] >> 5) & 3U;
  const std::size_t length = 1 + (data[0] & 0x1F);
  if (size < 1 + length + (layers > 0 ? 1 : 0)) {
    return 0;
  }
  const std::string_view value(reinterpret_cast<const char*>(data + 1), length);
  const std::string onWire = vellacort::kit::Utf8::wellFormed(value);
  std::string original(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);
  if (layers > 0) {
    const auto styles = static_cast<unsigned>(static_cast<std::uint8_t>(original[0]));
    original.erase(0, 1);
    std::string form = onWire;
    for (unsigned layer = 0; layer < layers; ++layer) {
      form = escaped(form, styles >> (2 * layer));
    }
    original.insert(original.size() / 2, form);
  }

  const Redaction redaction({data + 1, length});
  std::string text = original;
  const Redaction::Cut where = !cut                       ? Redaction::Cut::none
                               : original.size() % 2 == 0 ? Redaction::Cut::atEnd
                                                          : Redaction::Cut::atBothEnds;
  const std::size_t places = redaction.apply(text, where);
  if (onWire.find_first_of(Redaction::kMark) == std::string::npos) {
    check((places == 0) == (text == original));
    std::string reading = text;
    for (int decodes = 0; decodes <= 3; ++decodes) {
      check(reading.find(onWire) == std::string::npos);
      reading = decoded(reading);
    }
  }
  return 0;
}
