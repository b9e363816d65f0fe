#pragma once
// Ascii changes the case of ASCII letters and leaves every other byte as it
// was, for the names that are compared without case: header names, schemes,
// hosts, methods. It sits in the crypto layer because that is the bottom
// one, so the platform layer can use it too. Unicode case is not this
// component's business.
// Pure; callable from any thread.
#include <string>
#include <string_view>

namespace vellacort::crypto {

// asciiLower gives `c` with A-Z lowered; any other byte comes back as it was.
char asciiLower(char c);
// asciiUpper gives `c` with a-z raised; any other byte comes back as it was.
char asciiUpper(char c);

// asciiLower gives `text` with A-Z lowered and every other byte as it was.
std::string asciiLower(std::string_view text);
// asciiUpper gives `text` with a-z raised and every other byte as it was.
std::string asciiUpper(std::string_view text);

}  // namespace vellacort::crypto
