#pragma once
// HostAscii writes a host name in the ASCII form DNS looks it up by (its
// labels outside ASCII as punycode, by UTS #46), so that the phone shows
// where a call or an image really goes: a Cyrillic "а" draws as the Latin
// "a" it mimics, and its punycode reads as the different name it is.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::service::HostAscii {

// of is `host` (UTF-8) in its ASCII form, or nothing when UTS #46 finds it
// no name (a disallowed character, a label too long, mixed directions).
// An ASCII host comes back lower-cased as it is.
std::optional<std::string> of(std::string_view host);

}  // namespace vellacort::service::HostAscii
