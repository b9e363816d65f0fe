// Feeds an upstream's answer and a credential to the redaction. The first
// byte gives the value's length (1 to 32) and, in its top bit, whether the
// text was cut; the value follows, the text is the rest. Whatever the text,
// the value as written is gone from it afterwards, and a text is changed
// exactly when places are counted. Values holding a byte of the mark itself
// are only run: the mark beside untouched text can spell them without
// anything of the value being left, and the mark can replace itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Utf8.hpp"
#include "service/broker/Redaction.hpp"

using vellacort::fuzz::check;
using vellacort::service::Redaction;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const bool cut = (data[0] & 0x80) != 0;
  const std::size_t length = 1 + (data[0] & 0x1F);
  if (size < 1 + length) {
    return 0;
  }
  const std::string_view value(reinterpret_cast<const char*>(data + 1), length);
  const std::string original(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);

  const Redaction redaction({data + 1, length});
  std::string text = original;
  const std::size_t places = redaction.apply(text, cut);
  const std::string onWire = vellacort::kit::Utf8::wellFormed(value);
  if (onWire.find_first_of(Redaction::kMark) == std::string::npos) {
    check((places == 0) == (text == original));
    check(text.find(onWire) == std::string::npos);
  }
  return 0;
}
