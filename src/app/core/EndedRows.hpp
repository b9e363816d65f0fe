#pragma once
// EndedRows keeps the app's own log rows, each telling how the service child
// ended (ChildEnding::logRow), in a small file of the service's home beside
// its journal. A killed service writes nothing more in its own journal, so
// these rows are all that tells its ends apart from its starts; kept in the
// home they outlast the app that saw them, as the journal's rows do, and go
// with the home. The file holds the last kMostRows rows, one a line,
// replaced whole and atomically with mode 0600. It is read bounded, and a
// line that is not such a row (a file another program wrote) is passed
// over. Stateless; callable from any thread, one writer per home.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vellacort::app::EndedRows {

// kFile is the file's name in the home.
inline constexpr const char* kFile = "service-endings.log";
// kMostRows is how many rows the file keeps, the newest.
inline constexpr std::size_t kMostRows = 64;
// kMostBytes bounds the file as it is read: far more than kMostRows rows.
inline constexpr std::size_t kMostBytes = 256 * 1024;

// read gives the rows kept in `home`, oldest first: none when there is no
// file or it cannot be read.
std::vector<std::string> read(const std::filesystem::path& home);

// added is `rows` with `row` last, the oldest dropped past kMostRows.
std::vector<std::string> added(std::vector<std::string> rows, std::string row);

// save replaces the file in `home` with `rows`; false when it could not be
// written (the home gone, a full disk), which leaves the old file whole,
// with the system's reason in `why` when one is given.
bool save(const std::filesystem::path& home, const std::vector<std::string>& rows, std::string* why = nullptr);

}  // namespace vellacort::app::EndedRows
