#pragma once
// AddressMarks finds a character that reads as one of the marks an address
// is written with (@, < or >) but is not it: a fullwidth ＠, a small ﹤, a
// single guillemet ‹, a mathematical ⟨. In a display name such a mark
// makes the name read as an address the mail does not go to, and no
// reader takes it for the mark itself. Found by Unicode's compatibility
// folding (NFKC) and its confusables (ICU's spoof checker's skeleton).
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::service::AddressMarks {

struct Lookalike {
  char32_t scalar;      // the character written
  std::string written;  // its UTF-8 bytes
  char reads;           // the mark it reads as: '@', '<' or '>'
};

// firstLookalike is the first scalar of the UTF-8 `text` outside ASCII that
// reads as @, < or >, or nothing.
std::optional<Lookalike> firstLookalike(std::string_view text);

// described names it for a sentence: "＜ (U+FF1C), which reads as <".
std::string described(const Lookalike& found);

}  // namespace vellacort::service::AddressMarks
