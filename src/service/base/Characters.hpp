#pragma once
// Characters splits and cuts text the way a person sees it: by
// user-perceived characters (extended grapheme clusters), so a clipped
// journal value never splits an emoji or an accented letter, and a word
// limit counts what is shown, not bytes. Whatever these functions return
// is valid UTF-8: bytes that are not come out as U+FFFD. Both stop reading
// once they have what they need, so a huge text costs no more than its
// first few characters.
// Pure; callable from any thread.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service::Characters {

// split returns the user-perceived characters of `text`, in order, at most
// `limit` of them.
std::vector<std::string> split(std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max());

// clip returns the first `count` user-perceived characters of `text`, or
// all of it when it has no more than that.
std::string clip(std::string_view text, std::size_t count);

}  // namespace vellacort::service::Characters
