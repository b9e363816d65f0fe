#include "service/base/Characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace vellacort::service::Characters {

namespace {

// characterBreaks gives this thread's grapheme iterator: making one loads
// ICU's rules, which costs far more than using one. Null when the rules
// cannot be loaded.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      made.reset();
    }
    return made;
  }();
  return iterator.get();
}

// wellFormed is `bytes` with every ill-formed part replaced by U+FFFD.
std::string wellFormed(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

// boundaries gives the byte offsets where characters start, beginning
// with 0 and ending with the end of the last character counted: at most
// limit+1 offsets. Without ICU's rules it counts code points: better a cut
// by code points than none.
std::vector<std::size_t> boundaries(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> out{0};
  if (text.empty()) {
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  icu::BreakIterator* breaks = characterBreaks();
  if (breaks != nullptr && U_SUCCESS(status)) {
    breaks->setText(utext, status);
  }
  if (breaks == nullptr || U_FAILURE(status)) {
    if (utext != nullptr) {
      utext_close(utext);
    }
    for (std::size_t i = 0; i < text.size() && out.size() <= limit;) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
      }
      out.push_back(i);
    }
    return out;
  }
  for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE && out.size() <= limit; at = breaks->next()) {
    out.push_back(static_cast<std::size_t>(at));
  }
  // The iterator must not keep pointing at text it does not own.
  breaks->setText(icu::UnicodeString());
  utext_close(utext);
  return out;
}

}  // namespace

std::vector<std::string> split(std::string_view text, std::size_t limit) {
  const std::vector<std::size_t> at = boundaries(text, limit);
  std::vector<std::string> out;
  for (std::size_t i = 1; i < at.size() && out.size() < limit; ++i) {
    out.push_back(wellFormed(text.substr(at[i - 1], at[i] - at[i - 1])));
  }
  return out;
}

std::string clip(std::string_view text, std::size_t count) {
  const std::vector<std::size_t> at = boundaries(text, count);
  return wellFormed(text.substr(0, at.size() > count ? at[count] : text.size()));
}

}  // namespace vellacort::service::Characters
