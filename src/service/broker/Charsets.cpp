/*
 * Decodes mail text by two routes: UTF-8 goes through the kit's repair of ill-formed parts, and
 * the single-byte charsets go through lookup tables. decode and refused consult the same table, so
 * the bytes reported as refused are exactly those decode rejects or substitutes. Lower-casing
 * stands apart from the tables and uses ICU only for text that is not pure ASCII.
 */
#include "service/broker/Charsets.hpp"

#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

#include "crypto/Ascii.hpp"
#include "kit/Utf8.hpp"

// Implementation details: the single-byte charsets are decoded through a
// 256-entry table per charset, built once from ICU's converters, which also
// says which bytes a charset refuses. UTF-8 is read with the kit's scalar
// walk, each ill-formed part one U+FFFD, as everywhere else in this system.

namespace vellacort::service::Charsets {
namespace {

// For a refused byte, scalar holds U+FFFD and refused is true. refusesAny sums up the 256 flags,
// so refused() can answer nullptr without scanning them.
struct ByteTable {
  std::array<char32_t, 256> scalar{};
  Refused refused{};
  bool refusesAny = false;
};

ByteTable makeTable(const char* icuName) {
  ByteTable table;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(icuName, &status), &ucnv_close);
  if (U_SUCCESS(status)) {
    // ICU's default callback substitutes a character and reports success, which would make an
    // unmapped byte look decoded. Stopping turns it into an error the loop can see. If this call
    // fails, status sends every byte to the fallback below.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  for (int byte = 0; byte < 256; ++byte) {
    bool decoded = false;
    if (converter != nullptr && U_SUCCESS(status)) {
      const char in = static_cast<char>(byte);
      UChar out[4];
      UErrorCode one = U_ZERO_ERROR;
      ucnv_reset(converter.get());
      const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &one);
      // One UTF-16 unit that is no surrogate is a whole scalar, so it can be stored as it is;
      // output of any other length counts as not decoded.
      if (U_SUCCESS(one) && length == 1 && !U16_IS_SURROGATE(out[0])) {
        table.scalar[byte] = out[0];
        decoded = true;
      }
    }
    if (!decoded) {
      // Without ICU's data nothing but ASCII is trusted: a byte this build
      // cannot read is never shown as a guess.
      if (byte < 0x80) {
        table.scalar[byte] = static_cast<char32_t>(byte);
      } else {
        table.scalar[byte] = 0xFFFD;
        table.refused[byte] = true;
        table.refusesAny = true;
      }
    }
  }
  return table;
}

const ByteTable& tableOf(Charset charset) {
  // The first call builds all three tables, whichever charset it asks for; the language makes that
  // initialization happen once even when threads race.
  static const ByteTable ascii = makeTable("US-ASCII");
  static const ByteTable latin1 = makeTable("ISO-8859-1");
  static const ByteTable cp1252 = makeTable("cp1252");
  switch (charset) {
    case Charset::ascii:
      return ascii;
    case Charset::cp1252:
      return cp1252;
    // UTF-8 and unknown land here too, so callers must check isSingleByte before they use the
    // result.
    default:
      return latin1;
  }
}

bool isSingleByte(Charset charset) {
  return charset == Charset::ascii || charset == Charset::latin1 || charset == Charset::cp1252;
}

void appendScalar(std::string& out, char32_t scalar) {
  std::uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), kit::Utf8::encode(scalar, bytes));
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The match is exact: a name still in upper case or with blanks around it gives unknown.
Charset named(std::string_view lowered) {
  if (lowered == "utf-8" || lowered == "utf8") {
    return Charset::utf8;
  }
  if (lowered == "ascii" || lowered == "us-ascii") {
    return Charset::ascii;
  }
  if (lowered == "iso-8859-1" || lowered == "latin-1" || lowered == "latin1" || lowered == "l1") {
    return Charset::latin1;
  }
  if (lowered == "windows-1252" || lowered == "cp1252") {
    return Charset::cp1252;
  }
  return Charset::unknown;
}

std::optional<std::string> decode(std::span<const std::uint8_t> bytes, Charset charset, bool substitute) {
  if (charset == Charset::utf8) {
    // This route ignores `substitute` and never gives nothing, since ill-formed parts are replaced
    // in either case.
    return kit::Utf8::wellFormed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  if (!isSingleByte(charset)) {
    return std::nullopt;
  }
  const ByteTable& table = tableOf(charset);
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    // For example, byte 0xE9 in Latin-1 becomes U+00E9, written as C3 A9. In US-ASCII it is
    // refused, so it becomes U+FFFD, or the whole text is dropped.
    if (table.refused[byte]) {
      if (!substitute) {
        return std::nullopt;
      }
      appendScalar(out, 0xFFFD);
    } else {
      appendScalar(out, table.scalar[byte]);
    }
  }
  return out;
}

const Refused* refused(Charset charset) {
  const ByteTable& table = tableOf(charset);
  if (!isSingleByte(charset) || !table.refusesAny) {
    return nullptr;
  }
  return &table.refused;
}

std::string lower(std::string_view text) {
  if (isAscii(text)) {
    return crypto::asciiLower(text);
  }
  const std::string wellFormed = kit::Utf8::wellFormed(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(wellFormed);
  // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
  // become a dotless i and names would stop matching. The length may change: U+0130 takes two
  // bytes and its lower case three.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace vellacort::service::Charsets
