// Implementation details: one walk yields the byte offsets where characters
// end, from ICU's character break rules over a UTF-8 UText, or by code
// points (kit::Utf8::next, which reads ill-formed parts as ICU does) when
// the rules cannot be loaded or ICU will not take the text: UText offsets
// are 32-bit, so ICU refuses a text of 2 GiB or more. Every call is built
// on that walk, so all four always agree on where characters end.
#include "kit/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <optional>

#include "kit/Utf8.hpp"

namespace vellacort::kit::Graphemes {

namespace {

// rules gives this thread's character break iterator: making one loads
// ICU's rules, which costs far more than using one, and an ICU iterator is
// not safe to share between threads. Null when the rules cannot be loaded.
icu::BreakIterator* rules() {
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

// Walk gives, one at a time, the byte offsets where the characters of a
// text end. It borrows this thread's iterator for its lifetime.
class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {
    if (text.empty()) {
      return;
    }
    icu::BreakIterator* iterator = rules();
    if (iterator == nullptr) {
      return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) {
      // The iterator keeps a shallow clone; the UText itself may go.
      iterator->setText(utext, status);
    }
    utext_close(utext);
    if (U_SUCCESS(status)) {
      breaks_ = iterator;
    }
  }

  ~Walk() {
    if (breaks_ == nullptr) {
      return;
    }
    // The kept iterator must not point at the caller's text once it is gone.
    UErrorCode status = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    breaks_->setText(empty, status);
    utext_close(empty);
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // next gives where the next character ends, or nothing after the last.
  std::optional<std::size_t> next() {
    if (breaks_ != nullptr) {
      const std::int32_t end = breaks_->next();
      if (end == icu::BreakIterator::DONE) {
        return std::nullopt;
      }
      return static_cast<std::size_t>(end);
    }
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    std::size_t length = 0;
    kit::Utf8::next(text_, at_, length);
    at_ += length;
    return at_;
  }

 private:
  std::string_view text_;
  icu::BreakIterator* breaks_ = nullptr;  // null: the walk goes by code points
  std::size_t at_ = 0;                    // where the code point walk stands
};

// countUpTo counts the characters of `text`, stopping once it has seen
// more than `stop`: it answers stop + 1 then.
std::size_t countUpTo(std::string_view text, std::size_t stop) {
  Walk walk(text);
  std::size_t counted = 0;
  while (counted <= stop && walk.next()) {
    ++counted;
  }
  return counted;
}

}  // namespace

std::size_t count(std::string_view text) { return countUpTo(text, std::numeric_limits<std::size_t>::max() - 1); }

bool atMost(std::string_view text, std::size_t limit) {
  // A character takes at least one byte.
  if (text.size() <= limit) {
    return true;
  }
  return countUpTo(text, limit) <= limit;
}

std::vector<std::string> split(std::string_view text, std::size_t limit) {
  Walk walk(text);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() < limit) {
    const std::optional<std::size_t> end = walk.next();
    if (!end) {
      break;
    }
    out.push_back(kit::Utf8::wellFormed(text.substr(start, *end - start)));
    start = *end;
  }
  return out;
}

std::string clip(std::string_view text, std::size_t count) {
  Walk walk(text);
  std::size_t end = 0;
  for (std::size_t counted = 0; counted < count; ++counted) {
    const std::optional<std::size_t> next = walk.next();
    if (!next) {
      break;
    }
    end = *next;
  }
  return kit::Utf8::wellFormed(text.substr(0, end));
}

}  // namespace vellacort::kit::Graphemes
