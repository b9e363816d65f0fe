#include "service/base/Ids.hpp"

namespace vellacort::service {

namespace {

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Ids::isID(std::string_view text) {
  // Only ASCII passes, and every ASCII character is one user-perceived
  // character, so the byte count is the character count of any text that
  // can pass; a longer or non-ASCII text is refused either way.
  if (text.empty() || text.size() > kMaxLength) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isLowerLetter(c) || isDigit(c)) {
      continue;
    }
    if (i > 0 && (c == '.' || c == '_' || c == '-')) {
      continue;
    }
    return false;
  }
  return true;
}

bool Ids::isOperation(std::string_view text) { return !text.empty() && isLowerLetter(text.front()) && isID(text); }

}  // namespace vellacort::service
