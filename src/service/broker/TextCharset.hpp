#pragma once
// TextCharset reads a mail's text in the charset it names, through ICU's
// converters, which know the charsets mail readers know: strictly for a
// body's text (Mime), which is refused rather than shown mended, and
// leniently for a header's encoded words (EncodedWords), where each part
// that does not convert is shown as U+FFFD.
// One TextCharset is used by one thread at a time (a converter keeps state
// while it converts); make one per reading.
#include <unicode/ucnv.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellacort::service {

class TextCharset {
 public:
  // named is the charset `name` stands for, in any letter case and any of
  // ICU's spellings, or nothing when ICU does not know it. A name that is
  // not one plain word (letters, digits, "-", "_", ".", ":") is unknown:
  // ICU would read options after a comma, and an empty name as its
  // default charset.
  static std::optional<TextCharset> named(std::string_view name);

  // canonical is ICU's own name of the charset, in lower case ("utf-16",
  // "iso-8859-1").
  std::string canonical() const;

  // strict is `bytes` as UTF-8, or nothing when a part of them does not
  // convert cleanly (ill-formed, or a byte the charset has no character
  // for).
  std::optional<std::string> strict(std::span<const std::uint8_t> bytes) const;

  // lenient is `bytes` as UTF-8, each part that does not convert cleanly
  // one U+FFFD.
  std::string lenient(std::span<const std::uint8_t> bytes) const;

 private:
  struct Close {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
  };
  explicit TextCharset(UConverter* converter) : converter_(converter) {}

  std::string converted(std::span<const std::uint8_t> bytes, bool substitute, bool& clean) const;

  std::unique_ptr<UConverter, Close> converter_;
};

}  // namespace vellacort::service
