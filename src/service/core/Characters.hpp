#pragma once
// Characters splits and cuts text the way a person sees it: by user-perceived
// characters (extended grapheme clusters), so a clipped journal value never
// splits an emoji or an accented letter, and a word limit counts what is
// shown, not bytes. Bytes that are not valid UTF-8 come out as U+FFFD, so
// whatever these functions return is valid UTF-8.
// Pure; callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service::Characters {

// split returns the user-perceived characters of `text`, in order.
std::vector<std::string> split(std::string_view text);

// clip returns the first `count` user-perceived characters of `text`, or
// all of it when it has no more than that.
std::string clip(std::string_view text, std::size_t count);

}  // namespace vellacort::service::Characters
