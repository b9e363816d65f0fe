/*
 * Opens an ICU converter by charset name and uses it to turn bytes into UTF-8, by way of ICU's
 * UTF-16 string. The strict and lenient readings share one routine and differ in the callback it
 * installs. One callback stops at the first bad part, the other writes a mark and lets the
 * conversion go on.
 */
#include "service/broker/TextCharset.hpp"

#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

#include "crypto/Ascii.hpp"

namespace vellacort::service {
namespace {

// replace stands in for each part ICU cannot convert: one U+FFFD, whatever
// substitute the charset itself names (some name U+001A, a control).
void replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
             UErrorCode* status) {
  // ICU also calls this when the converter is reset or closed, with reasons that come after
  // UCNV_IRREGULAR; there is no bad input to replace then.
  if (reason > UCNV_IRREGULAR) {
    return;
  }
  *status = U_ZERO_ERROR;
  // The status is cleared first because ICU ends the conversion when a callback returns with the
  // error still set.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

std::optional<TextCharset> TextCharset::named(std::string_view name) {
  const bool plain = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
  });
  if (!plain) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(std::string(name).c_str(), &status);
  if (converter == nullptr || U_FAILURE(status)) {
    if (converter != nullptr) {
      ucnv_close(converter);
    }
    return std::nullopt;
  }
  // The returned object owns the converter from here and closes it.
  return TextCharset(converter);
}

std::string TextCharset::canonical() const {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter_.get(), &status);
  return U_SUCCESS(status) && name != nullptr ? crypto::asciiLower(name) : std::string();
}

std::string TextCharset::converted(std::span<const std::uint8_t> bytes, bool substitute, bool& clean) const {
  clean = true;
  if (bytes.empty()) {
    return {};
  }
  UErrorCode status = U_ZERO_ERROR;
  // The converter outlives the call, so state and callback left by an earlier reading are replaced
  // before this one.
  ucnv_reset(converter_.get());
  if (substitute) {
    ucnv_setToUCallBack(converter_.get(), &replace, nullptr, nullptr, nullptr, &status);
  } else {
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  const icu::UnicodeString unicode(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                   converter_.get(), status);
  // Under the stop callback, a bad part shows up here as a failed status.
  if (U_FAILURE(status) || unicode.isBogus()) {
    clean = false;
    return {};
  }
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::optional<std::string> TextCharset::strict(std::span<const std::uint8_t> bytes) const {
  bool clean = true;
  std::string out = converted(bytes, false, clean);
  return clean ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

std::string TextCharset::lenient(std::span<const std::uint8_t> bytes) const {
  bool clean = true;
  return converted(bytes, true, clean);
}

}  // namespace vellacort::service
