#pragma once
// Updates holds the updater's fixed facts and its version arithmetic: where
// the release feed is, which version this app is, and whether one version is
// newer than another. The app's version, the release host and the release
// public key are set when the app is built (CMake cache values), so a build
// can only ever be offered, and install, what its maker publishes.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::app::Updates {

// kFeedPath is the feed's path on the release host. The packages are .deb
// files, so the feed is the Linux one, not the one for the other desktop.
inline constexpr std::string_view kFeedPath = "/releases/linux.json";

// feed is the release feed's address: "https://" + `host` + kFeedPath.
std::string feed(std::string_view host);

// host is the release host this build reads (VELLACORT_RELEASE_HOST).
std::string host();

// current is the running app's version (VELLACORT_APP_VERSION), or nothing
// when the build names none; then the updater is off.
std::optional<std::string> current();

// releaseKey is the release public key this build checks packages with, as
// 64 hex digits (VELLACORT_RELEASE_KEY), or empty when the build has none;
// then no update is installed.
std::string releaseKey();

// parts reads a version as its dotted whole numbers ("1.10.0" gives 1, 10,
// 0), or nothing when a piece is empty, is not all decimal digits, or does
// not fit in 64 bits.
std::optional<std::vector<std::int64_t>> parts(std::string_view version);

// isNewer tells whether `a` is newer than `b`: the numbers are compared in
// order, a missing one counting as 0, so "1.2" is not newer than "1.2.0" and
// "1.10" is newer than "1.9". A version that does not read is never newer
// nor older.
bool isNewer(std::string_view a, std::string_view b);

}  // namespace vellacort::app::Updates
