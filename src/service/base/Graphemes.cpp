#include "service/base/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

namespace vellacort::service::Graphemes {

namespace {

// countUpTo segments `text` and stops once it has seen more than `stop`
// characters, answering stop + 1 then.
std::size_t countUpTo(std::string_view text, std::size_t stop) {
  if (text.empty()) {
    return 0;
  }
  // Making a break iterator loads rules; each thread keeps its own, since
  // an ICU iterator is not safe to share.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      made.reset();
    }
    return made;
  }();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (iterator == nullptr || U_FAILURE(status)) {
    if (utext != nullptr) {
      utext_close(utext);
    }
    // Without ICU's data every byte counts: never fewer characters than
    // the text really has, so a limit is never passed unnoticed.
    return text.size();
  }
  iterator->setText(utext, status);
  std::size_t counted = 0;
  if (U_SUCCESS(status)) {
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) {
      if (++counted > stop) {
        break;
      }
    }
  } else {
    counted = text.size();
  }
  // Leave no dangling pointer to the caller's text in the kept iterator.
  UErrorCode reset = U_ZERO_ERROR;
  UText* empty = utext_openUTF8(nullptr, "", 0, &reset);
  if (U_SUCCESS(reset)) {
    iterator->setText(empty, reset);
  }
  utext_close(empty);
  utext_close(utext);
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

}  // namespace vellacort::service::Graphemes
