#pragma once
// Text holds the few text operations the phone's readers and sentences
// share: trimming horizontal blanks (spaces of every kind and tabs, never
// line breaks) from addresses and notices, trimming all white space and
// line breaks from pasted links and error texts, and upper-casing the
// first character of a sentence. Texts are UTF-8; Unicode's own classes
// decide what a blank or white space is.
// Pure; callable from any thread.
#include <string>
#include <string_view>

namespace vellacort::phone::Text {

// trimBlanks drops spaces of every kind (Unicode's space separators) and
// tabs from both ends of `text`.
std::string_view trimBlanks(std::string_view text);

// trimWhitespace drops white space and line breaks from both ends of `text`.
std::string_view trimWhitespace(std::string_view text);

// capitalised gives `text` with its first character in upper case (its full
// upper-case mapping, which may be longer) and the rest unchanged.
std::string capitalised(std::string_view text);

}  // namespace vellacort::phone::Text
