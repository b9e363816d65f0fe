// Feeds arbitrary bytes to the directory cloud as a record file and as the
// deletion log, the two files another machine's sync tool may hand us
// damaged. The first byte picks where the split falls; the bits of the last
// byte plant, beside them, what anything writing into the folder may:
// a folder, a fifo and a link to the fifo at record names, a record past
// the size cap, a deletion log grown past its bound, a counter at its end
// and a counter that holds no number; the bits of the byte before it a
// horizon past the counter, a fifo at the counter or at the log, a
// record numbered at the counter's end, a fifo at the lock and a folder at
// the subscriptions, a fifo at the zone's epoch, no counter at all, and a
// counter turned back to 1 (a sync program's older copy); the last bit of
// the last byte an epoch whose zone mark is a number near the counter's
// end. The number of the record planted near the end, and of that mark,
// is one of 2^64 - 1, 2^63, 2^63 - 1, 2^62 and 2^62 - 1, by the input's
// size. Everything planted is a minute older than the counter, as a file
// planted long ago is (neither still being written nor a counter on its
// way).
// Whatever the bytes, reading never waits and fails only for a counter
// left at its end (no recount lands there), in the store's words, or once
// for the zone whose epoch was set aside, which saveZone makes afresh;
// then a change fetch reports the same both
// times, never a planted entry, and sets each planted entry aside (the
// folder's own files too, a fresh plain file in their place); a horizon
// past the counter is gone from the log; every record it reports reads
// back identically by name, and what the cloud store makes of each record
// is either nothing or an envelope whose fields are the record's own
// texts; a record numbered below 2^63 is reported, whatever the counter
// said (a counter turned back below it is counted afresh, never the record
// set aside), and a counter counted afresh stays far below 2^63. The
// record file's outline agrees with its whole read.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Check.hpp"
#include "kit/CKCloudStore.hpp"
#include "platform/DirCloudRecordFile.hpp"
#include "platform/DirCloudStore.hpp"

namespace fs = std::filesystem;
using vellacort::platform::CloudChangeToken;
using vellacort::platform::CloudDatabaseError;
using vellacort::platform::CloudDatabaseRecord;
using vellacort::platform::DirCloudStore;

namespace {

using vellacort::fuzz::check;

struct Fetched {
  std::vector<CloudDatabaseRecord> changed;
  std::vector<std::string> deleted;
  bool failed = false;
  int code = 0;
  bool operator==(const Fetched&) const = default;
};

constexpr int kAtEnd = static_cast<int>(vellacort::platform::CloudDatabaseCode::quotaExceeded);
constexpr int kZoneNotFound = static_cast<int>(vellacort::platform::CloudDatabaseCode::zoneNotFound);

// agree checks that a record file's outline is its whole read less its
// long texts.
void agree(const std::string& text) {
  namespace RecordFile = vellacort::platform::DirCloudRecordFile;
  const auto whole = RecordFile::read(text, "n");
  const auto outline = RecordFile::outline(text, "n");
  check(whole.has_value() == outline.has_value());
  if (!whole || !outline) {
    return;
  }
  check(whole->seq == outline->seq && whole->created == outline->created);
  for (const auto& [key, value] : outline->record.fields) {
    const auto found = whole->record.fields.find(key);
    check(found != whole->record.fields.end() && found->second == value);
  }
  for (const auto& [key, value] : whole->record.fields) {
    const auto* text = std::get_if<std::string>(&value);
    if (key.size() <= 170 && (text == nullptr || text->size() <= 170)) {
      check(outline->record.fields.count(key) == 1);
    }
  }
  check(whole->record.recordType.size() > 170 || whole->record.recordType == outline->record.recordType);
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Fetched fetchAll(DirCloudStore& db) {
  Fetched out;
  std::optional<CloudChangeToken> since;
  for (bool more = true; more && !out.failed;) {
    more = false;
    vellacort::platform::CloudZoneChangesCallbacks callbacks;
    callbacks.recordChanged = [&](const CloudDatabaseRecord& record) { out.changed.push_back(record); };
    callbacks.recordDeleted = [&](const std::string& name) { out.deleted.push_back(name); };
    callbacks.zoneFetched = [&](const CloudChangeToken& token, bool moreComing) {
      since = token;
      more = moreComing;
    };
    callbacks.zoneFailed = [&](const CloudDatabaseError& error) {
      out.failed = true;
      out.code = static_cast<int>(error.code());
    };
    db.fetchZoneChanges("vellacort", since, callbacks);
  }
  return out;
}

const fs::path& root() {
  static const fs::path kRoot = [] {
    std::string pattern = (fs::temp_directory_path() / "vellacort-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    DirCloudStore(pattern).saveZone("vellacort");
    return fs::path(pattern);
  }();
  return kRoot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0] * 4, bytes.size());
  const std::uint8_t plants = data[size - 1];
  const std::uint8_t own = size >= 2 ? data[size - 2] : 0;
  agree(bytes.substr(0, split));
  // The whole input as a record too, less the plants' bytes, so records
  // with strings long enough to be passed over are read both ways.
  agree(bytes.substr(0, bytes.size() - std::min<std::size_t>(bytes.size(), 2)));
  const fs::path zone = root() / "zones" / "76656c6c61636f7274";
  const fs::path records = zone / "records";
  const fs::path logFile = zone / "deleted.log";
  const fs::path seqFile = root() / "seq";
  const fs::path epochFile = zone / "epoch";
  const fs::path lockFile = root() / "lock";
  const fs::path subscriptionsFile = root() / "subscriptions.json";
  for (const auto& path :
       {records, logFile, seqFile, fs::path(logFile.string() + "~"), fs::path(seqFile.string() + "~"),
        fs::path(epochFile.string() + "~"), fs::path(lockFile.string() + "~"),
        fs::path(subscriptionsFile.string() + "~"), subscriptionsFile}) {
    fs::remove_all(path);
  }
  if (fs::symlink_status(epochFile).type() != fs::file_type::regular) {
    fs::remove_all(epochFile);
    DirCloudStore(root()).saveZone("vellacort");
  }
  fs::create_directory(records);
  std::ofstream(records / "63616c6c2d31", std::ios::binary | std::ios::trunc) << bytes.substr(0, split);
  std::string log = bytes.substr(split);
  if ((plants & 16) != 0 && !log.empty()) {
    while (log.size() <= DirCloudStore::kDeletionLogBytes) {
      log += log;
    }
  }
  if ((own & 1) != 0) {
    log += "\n18446744073709551615 horizon\n";
  }
  const bool atEnd = (plants & 32) != 0;
  const bool damagedCounter = (plants & 64) != 0;
  std::ofstream(logFile, std::ios::binary | std::ios::trunc) << log;
  // A counter near its end (2^63 - 2) unless it is at its end or damaged.
  std::ofstream(seqFile, std::ios::binary | std::ios::trunc) << (atEnd            ? "18446744073709551615\n"
                                                                 : damagedCounter ? "junk\n"
                                                                                  : "9223372036854775806\n");
  const bool turnedBack = (own & 128) != 0 && !atEnd && !damagedCounter;
  if (turnedBack) {
    std::ofstream(seqFile, std::ios::binary | std::ios::trunc) << "1\n";
  }
  if ((own & 64) != 0 && !atEnd) {
    fs::remove(seqFile);
  }
  // The folder's own structure: a fifo at the lock, a folder at the
  // subscriptions, a fifo at the zone's epoch.
  std::vector<fs::path> structurePlanted;
  if ((own & 16) != 0) {
    fs::remove(lockFile);
    check(::mkfifo(lockFile.c_str(), 0600) == 0);
    fs::create_directory(subscriptionsFile);
    structurePlanted = {lockFile, subscriptionsFile};
  }
  const bool epochPlanted = (own & 32) != 0;
  if (epochPlanted) {
    fs::remove(epochFile);
    check(::mkfifo(epochFile.c_str(), 0600) == 0);
    structurePlanted.push_back(epochFile);
  }
  // A fifo at the folder's own files, in place of what was written there.
  std::vector<fs::path> ownPlanted;
  for (const auto& [bit, path] : {std::pair{2, seqFile}, std::pair{4, logFile}}) {
    if ((own & bit) != 0 && !atEnd) {
      fs::remove(path);
      check(::mkfifo(path.c_str(), 0600) == 0);
      ownPlanted.push_back(path);
    }
  }
  // The planted entries: "call-2" a folder, "call-3" a fifo, "call-4" a
  // link to it, "call-5" a record past the cap that starts as call-1 does.
  std::vector<fs::path> planted;
  if ((plants & 1) != 0) {
    planted.push_back(records / "63616c6c2d32");
    fs::create_directory(planted.back());
  }
  if ((plants & 6) != 0) {
    planted.push_back(records / "63616c6c2d33");
    check(::mkfifo(planted.back().c_str(), 0600) == 0);
  }
  if ((plants & 4) != 0) {
    planted.push_back(records / "63616c6c2d34");
    fs::create_symlink(records / "63616c6c2d33", planted.back());
  }
  if ((plants & 8) != 0) {
    planted.push_back(records / "63616c6c2d35");
    std::ofstream(planted.back(), std::ios::binary) << bytes.substr(0, split);
    fs::resize_file(planted.back(), DirCloudStore::kMaxRecordBytes + 1);
  }
  // "call-6", a record numbered near the counter's end: past 2^63 - 1 no
  // writer's, set aside; up to it a writer's, reported (numbered afresh
  // when a recount does not take it).
  constexpr std::uint64_t kNearTheEnd[] = {18446744073709551615u, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1,
                                           std::uint64_t{1} << 62, (std::uint64_t{1} << 62) - 1};
  const std::uint64_t nearTheEnd = kNearTheEnd[size % std::size(kNearTheEnd)];
  const bool nearKept = (own & 8) != 0 && nearTheEnd < (std::uint64_t{1} << 63);
  if ((own & 8) != 0) {
    const fs::path call6 = records / "63616c6c2d36";
    std::ofstream(call6, std::ios::binary)
        << R"({"created":1,"fields":{},"origin":"x","seq":)" << nearTheEnd << R"(,"type":"Envelope"})";
    if (!nearKept) {
      planted.push_back(call6);
    }
  }
  // A zone mark near the counter's end: one past the counter means it went back.
  if ((plants & 128) != 0 && !epochPlanted) {
    std::ofstream(epochFile, std::ios::binary | std::ios::trunc)
        << "fuzz\n"
        << kNearTheEnd[(size / std::size(kNearTheEnd)) % std::size(kNearTheEnd)] << "\n";
  }

  // Everything planted was written a minute before the counter: no record
  // is still being written, and none is a counter on its way.
  const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const auto& path : {fs::path(records / "63616c6c2d31"), fs::path(records / "63616c6c2d35"),
                           fs::path(records / "63616c6c2d36"), epochFile, logFile}) {
    std::error_code ignored;
    if (fs::symlink_status(path, ignored).type() == fs::file_type::regular) {
      fs::last_write_time(path, aMinuteAgo, ignored);
    }
  }
  DirCloudStore db(root());
  if (epochPlanted) {
    const Fetched unmade = fetchAll(db);
    check(unmade.failed && unmade.code == kZoneNotFound);
    db.saveZone("vellacort");
  }
  const Fetched first = fetchAll(db);
  try {
    (void)db.pushesAfter(0);  // reads the subscriptions
  } catch (const CloudDatabaseError&) {
    check(atEnd);
  }
  for (const auto& path : structurePlanted) {
    const auto kind = fs::symlink_status(path).type();
    check(kind == fs::file_type::regular || kind == fs::file_type::not_found);
    check(fs::symlink_status(path.string() + "~").type() != fs::file_type::not_found);
  }
  if (atEnd) {
    check(first.failed && first.code == kAtEnd);
    check(fs::exists(records / "63616c6c2d31"));  // nothing set aside for it
    return 0;
  }
  // No single planted number brings a recount to the counter's end.
  check(!first.failed);
  check(first == fetchAll(db));
  for (const auto& path : ownPlanted) {
    check(fs::symlink_status(path.string() + "~").type() == fs::file_type::fifo);
    check(fs::symlink_status(path).type() == fs::file_type::regular);
  }
  const std::string mended = "\n" + readWhole(logFile);
  check(mended.find("\n18446744073709551615 horizon\n") == std::string::npos);
  check(first.changed.size() <= (nearKept ? 2u : 1u));
  const auto call = vellacort::platform::DirCloudRecordFile::outline(bytes.substr(0, split), "call-1");
  const std::size_t calls = call && call->seq > 0 && call->seq < (std::uint64_t{1} << 63) ? 1 : 0;
  check(first.changed.size() >= calls + (nearKept ? 1 : 0));
  // Counted afresh, the counter keeps room for a century of writes.
  const std::string counter = readWhole(seqFile);
  const bool recounted = turnedBack || damagedCounter || (own & (64 | 2)) != 0 || counter != "9223372036854775806\n";
  if (recounted) {
    check(std::stoull(counter) < (std::uint64_t{1} << 62) + 16);
  }
  for (const auto& path : planted) {
    std::error_code error;
    check(fs::symlink_status(path, error).type() == fs::file_type::not_found);
  }
  check(fs::file_size(zone / "deleted.log") <= DirCloudStore::kDeletionLogBytes ||
        log.size() <= DirCloudStore::kDeletionLogBytes);
  for (const auto& record : first.changed) {
    check(record.name == "call-1" || (nearKept && record.name == "call-6"));
    check(db.fetchRecord("vellacort", record.name) == record);
    if (const auto converted = vellacort::kit::CKCloudStore::convert(record)) {
      check(converted->name == record.name);
      check(std::get<std::string>(record.fields.at("body")) == converted->body);
    }
  }
  return 0;
}
