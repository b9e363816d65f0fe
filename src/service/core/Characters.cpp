#include "service/core/Characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace vellacort::service::Characters {

namespace {

// characterBreaks gives this thread's grapheme iterator: making one loads
// ICU's rules, which costs far more than using one.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      made.reset();
    }
    return made;
  }();
  return iterator.get();
}

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& text, std::int32_t start, std::int32_t end) {
  std::string out;
  text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// boundaries gives the offsets where characters start, beginning with 0,
// and the end of the last one: at most limit+1 offsets. When ICU's rules
// cannot be loaded it counts code points: better a clip by code points
// than no clip.
std::vector<std::int32_t> boundaries(const icu::UnicodeString& text, std::size_t limit) {
  std::vector<std::int32_t> out{0};
  icu::BreakIterator* breaks = characterBreaks();
  if (breaks == nullptr) {
    for (std::int32_t i = 0; i < text.length() && out.size() <= limit;) {
      i = text.moveIndex32(i, 1);
      out.push_back(i);
    }
    return out;
  }
  breaks->setText(text);
  for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE && out.size() <= limit; at = breaks->next()) {
    out.push_back(at);
  }
  return out;
}

}  // namespace

std::vector<std::string> split(std::string_view text) {
  const icu::UnicodeString unicode = unicodeOf(text);
  const std::vector<std::int32_t> at = boundaries(unicode, static_cast<std::size_t>(unicode.length()));
  std::vector<std::string> out;
  for (std::size_t i = 1; i < at.size(); ++i) {
    out.push_back(utf8Of(unicode, at[i - 1], at[i]));
  }
  return out;
}

std::string clip(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = unicodeOf(text);
  const std::vector<std::int32_t> at = boundaries(unicode, count);
  // `at` holds the start plus one boundary per character, at most count+1 of them.
  return utf8Of(unicode, 0, at.size() > count ? at[count] : unicode.length());
}

}  // namespace vellacort::service::Characters
