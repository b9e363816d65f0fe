/*
 * Mints recovery codes, turns them into stored entries and later finds the entry a typed code
 * belongs to. Both storing and matching go through hash, which normalises the code first, so the
 * same spelling rules hold at both ends. The salt travels inside the entry, and match reads it
 * back from there.
 */
#include "service/road/Recovery.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "crypto/SecureBytes.hpp"
#include "crypto/Sha.hpp"

namespace vellacort::service::Recovery {

std::vector<std::string> mint(crypto::RandomSource& random) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const crypto::Bytes drawn = random.bytes(10);
    std::string code;
    for (std::size_t at = 0; at < drawn.size(); ++at) {
      if (at == 5) {
        code += '-';
      }
      // The remainder picks an index from 0 to 30: byte 40 gives 40 % 31 = 9, the letter "b".
      code += alphabet[drawn[at] % alphabet.size()];
    }
    out.push_back(std::move(code));
  }
  return out;
}

std::string normalise(std::string_view code) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
  text.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t at = 0; at < text.length();) {
    const UChar32 scalar = text.char32At(at);
    if (scalar != U'-' && !u_isUWhiteSpace(scalar)) {
      kept.append(scalar);
    }
    // A scalar above U+FFFF fills two UTF-16 units, so a fixed step of one would land inside a
    // pair.
    at += U16_LENGTH(scalar);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string hash(std::string_view code, std::string_view salt) {
  const std::string salted = std::string(salt) + "|" + normalise(code);
  return std::string(salt) + ":" + crypto::Sha256::hex(crypto::bytesOf(salted));
}

std::vector<std::string> hashes(const std::vector<std::string>& codes, crypto::RandomSource& random) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (const auto& code : codes) {
    out.push_back(hash(code, random.hex(8)));
  }
  return out;
}

std::optional<std::size_t> match(std::string_view code, const std::vector<std::string>& entries) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string_view entry = entries[index];
    // The first colon ends the salt, so a salt must not hold one; the hex salts from hashes never
    // do.
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == entry.size()) {
      continue;
    }
    // Compared without an early exit, so the time taken does not tell how
    // close a guess came to a digest.
    if (crypto::constantTimeEqual(hash(code, entry.substr(0, colon)), entry)) {
      return index;
    }
  }
  return std::nullopt;
}

}  // namespace vellacort::service::Recovery
