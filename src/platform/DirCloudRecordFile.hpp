#pragma once
// DirCloudRecordFile is the text of one record file of the directory cloud
// (DirCloudStore): one JSON object,
//   {"created": <seq of the write that made the name>, "fields": {"<name>": "<text>" | <number>, ...},
//    "origin": "<writer>", "seq": <seq of its last write>, "type": "<record type>"}
// written whole by the store and read back in two ways. read() gives the
// whole record. outline() gives what a record says besides its long texts
// (its numbers, its writer, its type and its short fields) in a fraction of
// the time: it passes over each long string once, checking it as the JSON
// reader would, and hands the reader the rest with those strings emptied,
// so a folder of large records planted by others costs a look at each
// byte, never a parse of it. Both accept exactly the same texts, and agree
// on everything the outline gives (the store's fuzz target checks it).
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CloudDatabase.hpp"

namespace vellacort::platform::DirCloudRecordFile {

// kShortTextBytes: a text of at most this many bytes as written (escapes
// included) is kept in an outline; longer ones are left out.
inline constexpr std::size_t kShortTextBytes = 1024;

// Stored is a record as its file holds it.
struct Stored {
  CloudDatabaseRecord record;  // a full read: every field; an outline: the short texts and the numbers
  std::uint64_t seq = 0;
  std::uint64_t created = 0;  // the seq when the file has none
  std::string origin;         // empty when the file has none, or it is long, in an outline
};

// text is the file of `record` at `seq`, first written at `created`, by `origin`.
std::string text(const CloudDatabaseRecord& record, std::uint64_t seq, std::uint64_t created,
                 const std::string& origin);
// refusal gives why the store cannot hold `record`, or nothing.
std::optional<CloudDatabaseError> refusal(const CloudDatabaseRecord& record);
// read gives the record named `name` in `text`, or nothing when it is no record.
std::optional<Stored> read(std::string_view text, std::string name);
// outline gives what read() would, less the texts longer than kShortTextBytes
// (fields, origin and type alike: a long type is left empty).
std::optional<Stored> outline(std::string_view text, std::string name);

}  // namespace vellacort::platform::DirCloudRecordFile
