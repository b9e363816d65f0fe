#pragma once
// ReleaseFeed reads the release feed's body, which comes from the network
// and is read as outside input: the body is capped before it is parsed,
// nesting is capped while it is parsed, and only an object that holds a
// release (Release::from) is taken. The updater's check calls it with what
// the release host sent.
// Pure; callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/Release.hpp"

namespace vellacort::app::ReleaseFeed {

// kMaxBody bounds the feed: one release with its notes is a few kilobytes,
// and a body this size also bounds how many values the parser makes.
inline constexpr std::size_t kMaxBody = 65536;
// kMaxDepth bounds nesting: the feed is two levels deep.
inline constexpr int kMaxDepth = 16;

// kUnreadable is the sentence for a feed the host sent that holds no
// release: not JSON (a sign-in page of a network's portal, answered with
// 200), JSON of another shape, or larger than kMaxBody.
inline constexpr std::string_view kUnreadable = "The release list did not read.";

// unreachable is the sentence for a feed that could not be fetched, the
// host never answering: "Could not reach " + `host` + ".".
std::string unreachable(std::string_view host);

// read gives the release `body` describes. Throws UpdateError with
// kUnreadable when it is longer than kMaxBody, not JSON, or JSON that
// holds no release.
Release read(std::string_view body);

}  // namespace vellacort::app::ReleaseFeed
