#pragma once
// Text holds the few text operations the phone's readers and sentences
// share: trimming all white space and line breaks from pasted links and
// error texts, and upper-casing the first character of a sentence. Texts
// are UTF-8; Unicode's own classes decide what white space is.
// Pure; callable from any thread.
#include <string>
#include <string_view>

namespace vellacort::phone::Text {

// trimWhitespace drops white space and line breaks from both ends of `text`.
std::string_view trimWhitespace(std::string_view text);

// capitalised gives `text` with its first character in upper case (its full
// upper-case mapping, which may be longer) and the rest unchanged.
std::string capitalised(std::string_view text);

}  // namespace vellacort::phone::Text
