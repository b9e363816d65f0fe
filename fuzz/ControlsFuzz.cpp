// Feeds arbitrary bytes to Controls::oneLine, which makes the name a phone
// gives itself one line to show, and checks what it promises: the line is
// well-formed UTF-8 with no control and no mark that steers direction left
// in it, nothing blank at either end, and made one line again it stays as
// it is. The pairing's cut to 64 characters follows, as it does there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"

using namespace vellacort;
using vellacort::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string line = kit::Controls::oneLine(text);
  check(line.size() <= text.size() * 3);
  check(kit::Utf8::isWellFormed(line));
  kit::Utf8::forEachScalar(line, [](char32_t scalar, std::string_view) {
    check(scalar >= 0x20 && !(scalar >= 0x7F && scalar <= 0x9F));
    check(scalar != 0x200E && scalar != 0x200F && scalar != 0x061C);
    check(!(scalar >= 0x202A && scalar <= 0x202E) && !(scalar >= 0x2066 && scalar <= 0x2069));
    check(scalar != 0x2028 && scalar != 0x2029 && scalar != 0x200B && scalar != 0xFEFF);
  });
  check(kit::Text::trimBlanks(line) == line);
  check(kit::Controls::oneLine(line) == line);
  check(kit::Graphemes::atMost(kit::Graphemes::clip(line, 64), 64));
  return 0;
}
