#pragma once
// PairedPhones reads how many phones a service home has paired from the
// home's own "devices.json", so the app can choose its window, and judge
// whether to offer pairing, while the service does not answer. The file is
// the service's: the app only reads it, as Home reads any file of the home
// (a plain file, never a link followed or a fifo waited on), capped at
// kMaxBytes, and parsed with its nesting and its count of values bounded. A
// file that cannot be read or is not whole (torn, broken, too large) means
// the count is unknown, never that there is no phone.
// Pure apart from `count`, which reads the file; callable from any thread.
#include <QtGlobal>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vellacort::app::PairedPhones {

// kMaxBytes caps what is read: a phone's record is about five kilobytes, so
// this holds far more phones than any computer pairs; a larger file is
// left unknown.
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;
// kMaxDepth bounds the nesting a record may have (its recovery list is the
// deepest part).
inline constexpr int kMaxDepth = 8;
// kMaxValues bounds the values the text may hold.
inline constexpr std::size_t kMaxValues = 200000;

// count is the number of phones "devices.json" in `home` lists: 0 when the
// home or the file does not exist (nothing was ever paired there);
// nothing when `home` is empty, or the file cannot be read or is not a list
// of records.
std::optional<qsizetype> count(const std::filesystem::path& home);

// fromText is the count of the file's text: the number of records, each an
// object naming its phone ("deviceID", a text) in a list; nothing for any
// other text.
std::optional<qsizetype> fromText(std::string_view text);

}  // namespace vellacort::app::PairedPhones
