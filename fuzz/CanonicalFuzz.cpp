// Feeds arbitrary bytes to the canonical reader. Whatever it accepts must be
// a fixed point: encoding the canonical text it gives, read again, gives the
// same bytes (the phone's check rests on this), and the text holds no
// whitespace outside its strings. Refusals must be the reader's or the
// encoder's own. The same bytes, as one text, must quote to JSON that reads
// back to that text whenever they are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "kit/Canonical.hpp"
#include "kit/JsonReader.hpp"

using vellacort::kit::CanonicalError;
using vellacort::kit::JsonReadError;
namespace Canonical = vellacort::kit::Canonical;

namespace {

using vellacort::fuzz::check;

// outsideStringsHasWhitespace walks a JSON text and tells whether any
// whitespace sits outside its strings.
bool outsideStringsHasWhitespace(std::string_view text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string canonical;
  bool accepted = false;
  try {
    canonical = Canonical::reencode(text);
    accepted = true;
  } catch (const CanonicalError&) {
  } catch (const JsonReadError&) {
  }
  if (accepted) {
    check(Canonical::reencode(canonical) == canonical);
    check(!outsideStringsHasWhitespace(canonical));
    check(Canonical::digestOfText(canonical).size() == 64);
  }

  const std::string quoted = Canonical::string(text);
  const auto back = nlohmann::json::parse(quoted, nullptr, false);
  check(back.is_string());
  // nlohmann refuses to dump ill-formed UTF-8 in strict mode; where it can,
  // the quoted text reads back to exactly the input.
  try {
    (void)nlohmann::json(std::string(text)).dump();
    check(back.get<std::string>() == text);
  } catch (const nlohmann::json::type_error&) {
  }
  return 0;
}
