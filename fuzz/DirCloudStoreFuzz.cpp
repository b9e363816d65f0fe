// Feeds arbitrary bytes to the directory cloud as a record file and as the
// deletion log, the two files another machine's sync tool may hand us
// damaged. The first byte picks where the split falls; the bits of the last
// byte plant, beside them, what anything writing into the folder may:
// a folder, a fifo and a link to the fifo at record names, a record past
// the size cap, and a deletion log grown past its bound. Whatever the
// bytes, reading never fails nor waits: a change fetch reports the same both
// times, never a planted entry, and sets each planted entry aside; every
// record it reports reads back identically by name, and what the cloud
// store makes of each record is either nothing or an envelope whose fields
// are the record's own texts.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Check.hpp"
#include "kit/CKCloudStore.hpp"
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
  bool operator==(const Fetched&) const = default;
};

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
    callbacks.zoneFailed = [&](const CloudDatabaseError&) { out.failed = true; };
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
  const fs::path zone = root() / "zones" / "76656c6c61636f7274";
  const fs::path records = zone / "records";
  fs::remove_all(records);
  fs::create_directory(records);
  std::ofstream(records / "63616c6c2d31", std::ios::binary | std::ios::trunc) << bytes.substr(0, split);
  std::string log = bytes.substr(split);
  if ((plants & 16) != 0 && !log.empty()) {
    while (log.size() <= DirCloudStore::kDeletionLogBytes) {
      log += log;
    }
  }
  std::ofstream(zone / "deleted.log", std::ios::binary | std::ios::trunc) << log;
  std::ofstream(root() / "seq", std::ios::binary | std::ios::trunc) << "18446744073709551615\n";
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

  DirCloudStore db(root());
  const Fetched first = fetchAll(db);
  check(!first.failed);
  check(first == fetchAll(db));
  check(first.changed.size() <= 1);
  for (const auto& path : planted) {
    std::error_code error;
    check(fs::symlink_status(path, error).type() == fs::file_type::not_found);
  }
  check(fs::file_size(zone / "deleted.log") <= DirCloudStore::kDeletionLogBytes ||
        log.size() <= DirCloudStore::kDeletionLogBytes);
  for (const auto& record : first.changed) {
    check(record.name == "call-1");
    check(db.fetchRecord("vellacort", record.name) == record);
    if (const auto converted = vellacort::kit::CKCloudStore::convert(record)) {
      check(converted->name == record.name);
      check(std::get<std::string>(record.fields.at("body")) == converted->body);
    }
  }
  return 0;
}
