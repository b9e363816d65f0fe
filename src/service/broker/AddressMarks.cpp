#include "service/broker/AddressMarks.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <cstdio>
#include <memory>

#include "kit/Utf8.hpp"

namespace vellacort::service::AddressMarks {
namespace {

// markOf is the address mark `prototype` stands for, or 0. Beside the
// marks themselves, the angle bracket ornaments are the prototypes the
// confusables give the mathematical and CJK angle brackets.
char markOf(char32_t prototype) {
  switch (prototype) {
    case U'@':
      return '@';
    case U'<':
    case 0x276C:
      return '<';
    case U'>':
    case 0x276D:
      return '>';
    default:
      return 0;
  }
}

// oneScalar is the only scalar of `text`, or 0 when it holds another number.
char32_t oneScalar(const icu::UnicodeString& text) {
  return text.countChar32() == 1 ? static_cast<char32_t>(text.char32At(0)) : 0;
}

char readsAs(char32_t scalar) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  const icu::UnicodeString written(static_cast<UChar32>(scalar));
  if (U_SUCCESS(status)) {
    if (const char mark = markOf(oneScalar(nfkc->normalize(written, status))); U_SUCCESS(status) && mark != 0) {
      return mark;
    }
  }
  // The checker is made once; reading skeletons with it is safe from any
  // thread.
  static const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker = [] {
    UErrorCode opened = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&opened);
    return std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>(U_SUCCESS(opened) ? made : nullptr, &uspoof_close);
  }();
  if (!checker) {
    return 0;
  }
  status = U_ZERO_ERROR;
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(checker.get(), 0, written, skeleton, &status);
  return U_SUCCESS(status) ? markOf(oneScalar(skeleton)) : 0;
}

}  // namespace

std::optional<Lookalike> firstLookalike(std::string_view text) {
  std::optional<Lookalike> found;
  kit::Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    if (!found && scalar >= 0x80) {
      if (const char mark = readsAs(scalar); mark != 0) {
        found = Lookalike{scalar, std::string(bytes), mark};
      }
    }
  });
  return found;
}

std::string described(const Lookalike& found) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(found.scalar));
  return found.written + " (" + code + "), which reads as " + std::string(1, found.reads);
}

}  // namespace vellacort::service::AddressMarks
