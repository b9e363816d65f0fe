// Feeds arbitrary bytes to the directory cloud as a record file and as the
// deletion log, the two files another machine's sync tool may hand us
// damaged. The first byte picks where the split falls. Whatever the bytes,
// reading never fails: a change fetch reports the same both times, every
// record it reports reads back identically by name, and what the cloud
// store makes of each record is either nothing or an envelope whose fields
// are the record's own texts.
#include <stdlib.h>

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
  const fs::path zone = root() / "zones" / "76656c6c61636f7274";
  std::ofstream(zone / "records" / "63616c6c2d31", std::ios::binary | std::ios::trunc) << bytes.substr(0, split);
  std::ofstream(zone / "deleted.log", std::ios::binary | std::ios::trunc) << bytes.substr(split);
  std::ofstream(root() / "seq", std::ios::binary | std::ios::trunc) << "18446744073709551615\n";

  DirCloudStore db(root());
  const Fetched first = fetchAll(db);
  check(!first.failed);
  check(first == fetchAll(db));
  check(first.changed.size() <= 1);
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
