/*
 * Changes case by shifting a letter by the fixed distance between the two ASCII ranges, byte by
 * byte and without regard to the locale.
 */
#include "crypto/Ascii.hpp"

namespace vellacort::crypto {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = asciiLower(c);
  }
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = asciiUpper(c);
  }
  return out;
}

}  // namespace vellacort::crypto
