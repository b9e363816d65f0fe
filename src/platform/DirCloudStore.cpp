#include "platform/DirCloudStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "platform/Decimal.hpp"
#include "platform/Files.hpp"

// Implementation details: a record file is one JSON object,
//   {"created": <seq of the write that made the name>, "fields": {"<name>": "<text>" | <number>, ...},
//    "origin": "<writer>", "seq": <seq of its last write>, "type": "<record type>"}
// and every file is replaced by writing a temporary file beside it and
// renaming it, so a reader sees a whole old file or a whole new one. The
// counter is written before the records that take its numbers, so a crash
// leaves at worst an unused number, never two writes under one. A deletion
// is logged before the record's file is removed; a torn last log line is
// skipped on reading and closed off by the next append.
//
// What an object remembers (Memory, shared by its copies) is taken only
// while the folder's lock is held, after it: flock first, then the mutex,
// so no thread waits on the lock while holding the mutex another needs.

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kLockFile = "lock";
constexpr const char* kSeqFile = "seq";
constexpr const char* kSubscriptionsFile = "subscriptions.json";
constexpr const char* kZonesDir = "zones";
constexpr const char* kEpochFile = "epoch";
constexpr const char* kRecordsDir = "records";
constexpr const char* kDeletedLog = "deleted.log";
constexpr const char* kIncomingFile = ".incoming";
// kEpochBytes of randomness tell one incarnation of a zone from the next.
constexpr std::size_t kEpochBytes = 8;
// kAsideSuffix marks an entry set aside: one byte, so even a longest hex
// name (254 bytes) still fits in a file name with it, and never hex.
constexpr const char* kAsideSuffix = "~";
// kHorizonWord ends the deletion log's first line after a compaction.
constexpr std::string_view kHorizonWord = "horizon";
// kSmallFileBytes bounds the folder's own small files (the counter, an
// epoch, the subscriptions), which are never near it.
constexpr std::size_t kSmallFileBytes = std::size_t{1} << 20;
// kLockRetry is the pause between two tries of a held lock.
constexpr std::chrono::milliseconds kLockRetry{20};
// kUnexpected is the sentence of a failure that is none of the store's own
// (running out of memory among them): library text never reaches a caller.
constexpr const char* kUnexpected = "the cloud folder could not be read: the store met a failure of its own";

std::string reasonOf(int err) { return std::generic_category().message(err); }

[[noreturn]] void failIo(const char* doing, const fs::path& path, int err) {
  throw CloudDatabaseError(CloudDatabaseCode::internalError, "the cloud directory could not " + std::string(doing) +
                                                                 " " + path.string() + ": " + reasonOf(err));
}

std::string hexOf(std::string_view text) {
  return crypto::toHex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// hexValue reads one digit of a name this store wrote. Names are written in
// lower case only, so a file spelled with A-F is some other file, and two
// spellings never name one record.
int hexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : crypto::hexDigitValue(c); }

// textOfHex reads a file name back into the name it encodes, or gives
// nothing for any other file (temporary files among them).
std::optional<std::string> textOfHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool isUsableName(std::string_view name) { return !name.empty() && name.size() <= DirCloudStore::kMaxNameBytes; }

// readFile, writeAtomically and appendLine are the file toolkit's, with
// its failures worded as the cloud's own.

// readFile gives the whole file, or nothing when it does not exist. Only a
// plain file of at most `limit` bytes is read.
std::optional<std::string> readFile(const fs::path& path, std::size_t limit = kSmallFileBytes) {
  try {
    return Files::readPlain(path, limit);
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

// writeAtomically replaces `path` whole through `temporary` (by default
// "<path>.tmp"). Every write happens under the exclusive lock, so one
// temporary name per folder is enough.
void writeAtomically(const fs::path& path, std::string_view data, const fs::path& temporary = {}) {
  try {
    Files::writeAtomically(path, data, temporary);
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

// appendLine adds one line to a log, synced, first ending a torn last line
// so that the new line stands on its own. The folder may be shared through
// a sync tool, so a link in the log's place is refused.
void appendLine(const fs::path& path, const std::string& line) {
  try {
    Files::appendLine(path, line + "\n");
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

void makeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    failIo("make", path, errno);
  }
}

// Waits is how long a lock is waited for, and on which clock.
struct Waits {
  const Clock& clock;
  Sleeper& sleeper;
  std::chrono::milliseconds patience;
};

// DirLock holds the directory's flock for its lifetime. Each lock opens the
// file anew, so threads of one process exclude each other as processes do.
// The file is opened read-only (flock needs no more), so closing it is no
// write a watch of the folder hears; it must be a plain file, so a fifo
// planted in its place is not waited on.
class DirLock {
 public:
  DirLock(const fs::path& root, bool exclusive, const Waits& waits)
      : path_(root / kLockFile), fd_(Files::openPlain(path_, O_RDONLY | O_CREAT, 0600)) {
    if (fd_.get() < 0) {
      failIo("lock", path_, errno);
    }
    const std::int64_t began = waits.clock.steadyMillis();
    while (::flock(fd_.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EWOULDBLOCK) {
        failIo("lock", path_, errno);
      }
      if (waits.clock.steadyMillis() - began >= waits.patience.count()) {
        throw CloudDatabaseError(CloudDatabaseCode::zoneBusy, DirCloudStore::kLockHeld);
      }
      waits.sleeper.sleep(kLockRetry);
    }
  }

 private:
  fs::path path_;
  Fd fd_;
};

fs::path zoneDir(const fs::path& root, const std::string& zone) { return root / kZonesDir / hexOf(zone); }

std::optional<std::string> zoneEpoch(const fs::path& root, const std::string& zone) {
  if (!isUsableName(zone)) {
    return std::nullopt;
  }
  auto text = readFile(zoneDir(root, zone) / kEpochFile);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  return text;
}

std::string requireZone(const fs::path& root, const std::string& zone) {
  auto epoch = zoneEpoch(root, zone);
  if (!epoch) {
    throw CloudDatabaseError(CloudDatabaseCode::zoneNotFound, "the record zone " + zone + " has not been made");
  }
  return std::move(*epoch);
}

struct StoredRecord {
  CloudDatabaseRecord record;
  std::uint64_t seq = 0;
  std::uint64_t created = 0;
  std::string origin;
};

std::optional<StoredRecord> parseRecord(const std::string& text, std::string name) {
  const Json file = Json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    return std::nullopt;
  }
  const auto type = file.find("type");
  const auto seq = file.find("seq");
  const auto fields = file.find("fields");
  if (type == file.end() || !type->is_string() || seq == file.end() || !seq->is_number_unsigned() ||
      fields == file.end() || !fields->is_object()) {
    return std::nullopt;
  }
  StoredRecord out;
  out.record.recordType = type->get<std::string>();
  out.record.name = std::move(name);
  out.seq = seq->get<std::uint64_t>();
  out.created = out.seq;
  if (const auto created = file.find("created"); created != file.end() && created->is_number_unsigned()) {
    out.created = created->get<std::uint64_t>();
  }
  if (const auto origin = file.find("origin"); origin != file.end() && origin->is_string()) {
    out.origin = origin->get<std::string>();
  }
  for (const auto& [key, value] : fields->items()) {
    if (value.is_string()) {
      out.record.fields.emplace(key, value.get<std::string>());
    } else if (value.is_number()) {
      out.record.fields.emplace(key, value.get<double>());
    }
  }
  return out;
}

// readRecord gives the record in `file`, or nothing when there is none or
// it is not a usable record.
std::optional<StoredRecord> readRecord(const fs::path& file, std::string name) {
  try {
    const auto text = Files::readPlain(file, DirCloudStore::kMaxRecordBytes);
    return text ? parseRecord(*text, std::move(name)) : std::nullopt;
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// listDirectory gives the entries of a directory, none when it is missing.
std::vector<fs::path> listDirectory(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    failIo("read", dir, error.value());
  }
  return out;
}

using Kind = DirCloudStore::Skipped::Kind;

// Stamp tells whether a file is the one read before: a file replaced by
// rename is another inode, and one written in place has new times.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // ns
  std::int64_t changed = 0;   // ns

  static Stamp of(const struct stat& info) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return {info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
  }
  bool operator==(const Stamp&) const = default;
};

// Entry is what is known of one file of a records folder: its record, or
// why it is not one.
struct Entry {
  Stamp stamp;
  std::optional<StoredRecord> record;
  Kind fault = Kind::damaged;  // when there is no record
  bool reported = false;
};

// Deletions is what has been read of a zone's deletion log: the log's
// inode, how far it has been read, and the deletions in those lines.
struct Deletion {
  std::uint64_t seq = 0;
  std::string name;
};
struct Deletions {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t offset = 0;
  std::uint64_t horizon = 0;
  std::vector<Deletion> list;
};

struct ZoneMemory {
  std::map<std::string, Entry> entries;  // by file name
  Deletions deletions;
};

// Scan is one look at a zone's records: the usable records, and the
// entries left out that have not been reported yet.
struct Scan {
  std::vector<StoredRecord> records;
  std::vector<std::pair<std::string, Entry>> skipped;
};

Kind kindOf(const FileError& error) {
  switch (error.fault()) {
    case FileFault::link:
    case FileFault::notPlain:
      return Kind::notAFile;
    case FileFault::tooLarge:
      return Kind::tooLarge;
    case FileFault::failed:
      break;
  }
  return Kind::damaged;
}

// look judges one entry afresh; nothing when it is gone.
std::optional<Entry> look(const fs::path& file, const std::string& name, const Stamp& stamp, mode_t mode) {
  Entry out{stamp, std::nullopt, Kind::damaged, false};
  if (!S_ISREG(mode)) {
    out.fault = Kind::notAFile;
    return out;
  }
  if (static_cast<std::uint64_t>(stamp.size) > DirCloudStore::kMaxRecordBytes) {
    out.fault = Kind::tooLarge;
    return out;
  }
  try {
    const auto text = Files::readPlain(file, DirCloudStore::kMaxRecordBytes);
    if (!text) {
      return std::nullopt;
    }
    out.record = parseRecord(*text, name);
  } catch (const FileError& error) {
    out.fault = kindOf(error);
  }
  return out;
}

// scanRecords gives the usable records of a zone numbered up to `current`,
// reading only the files that changed since `memory` last saw them. Files
// of other names (a temporary file of a write in progress, an entry set
// aside) are not looked at.
Scan scanRecords(const fs::path& zone, std::uint64_t current, ZoneMemory& memory) {
  Scan out;
  std::set<std::string> present;
  for (const auto& file : listDirectory(zone / kRecordsDir)) {
    std::string hex = file.filename().string();
    auto name = textOfHex(hex);
    if (!name) {
      continue;
    }
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      continue;  // gone since the listing
    }
    const Stamp stamp = Stamp::of(info);
    auto known = memory.entries.find(hex);
    if (known == memory.entries.end() || !(known->second.stamp == stamp)) {
      auto entry = look(file, *name, stamp, info.st_mode);
      if (!entry) {
        continue;
      }
      known = memory.entries.insert_or_assign(hex, std::move(*entry)).first;
    }
    present.insert(hex);
    Entry& entry = known->second;
    if (entry.record && entry.record->seq > current) {
      // Writers number the counter before the records that take its numbers.
      entry.record.reset();
      entry.fault = Kind::ahead;
    }
    if (entry.record) {
      out.records.push_back(*entry.record);
    } else if (!entry.reported) {
      out.skipped.emplace_back(hex, entry);
    }
  }
  std::erase_if(memory.entries, [&](const auto& item) { return present.count(item.first) == 0; });
  return out;
}

// parseDeletions adds the deletions of complete lines to `into`; a
// horizon line moves its horizon. Only deletions above the horizon count,
// whatever the order of the lines (one planted in the folder may be out of
// order): every deletion the store reports, and so every token it hands
// out at one, stays above the horizon that compaction then draws.
void parseDeletions(std::string_view text, Deletions& into) {
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      continue;
    }
    const auto seq = Decimal::readUnsigned(line.substr(0, space));
    if (!seq) {
      continue;
    }
    if (line.substr(space + 1) == kHorizonWord) {
      into.horizon = std::max(into.horizon, *seq);
      std::erase_if(into.list, [&](const Deletion& deletion) { return deletion.seq <= into.horizon; });
    } else if (*seq <= into.horizon) {
      continue;
    } else if (auto name = textOfHex(line.substr(space + 1))) {
      into.list.push_back({*seq, std::move(*name)});
    }
  }
}

// readDeletions brings `known` up to the log's end, reading only the
// complete lines appended since the last look: a log replaced (compacted)
// or cut shorter is read again from its start.
void readDeletions(const fs::path& zone, Deletions& known) {
  const fs::path log = zone / kDeletedLog;
  Fd fd(Files::openPlain(log, O_RDONLY));
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      failIo("read", log, errno);
    }
    known = {};
    return;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    failIo("read", log, errno);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (info.st_dev != known.device || info.st_ino != known.inode || size < known.offset) {
    known = {};
    known.device = info.st_dev;
    known.inode = info.st_ino;
  }
  if (size - known.offset > 2 * DirCloudStore::kDeletionLogBytes) {
    // Writers compact the log long before this; the fetch compacts one
    // that grew past it some other way before it reads.
    failIo("read", log, EFBIG);
  }
  std::string text(static_cast<std::size_t>(size - known.offset), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(known.offset + got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // cut shorter meanwhile: the next look starts over
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  const auto lastLine = text.rfind('\n');
  if (lastLine == std::string::npos) {
    return;  // only a torn line so far
  }
  text.resize(lastLine + 1);
  parseDeletions(text, known);
  known.offset += text.size();
}

// compactDeletions rewrites a zone's deletion log past kDeletionLogBytes
// with its newest kKeptDeletions lines, after a horizon line just below
// the lowest of them: the deletions it drops are older than that in a log
// this store wrote, and none it keeps falls at or below it in one planted
// out of order. Only its end is read. The caller holds the exclusive lock.
void compactDeletions(const fs::path& zone) {
  const fs::path log = zone / kDeletedLog;
  struct stat info {};
  if (::lstat(log.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) <= DirCloudStore::kDeletionLogBytes) {
    return;
  }
  std::optional<LastLines> tail;
  try {
    tail = Files::lastLines(log, DirCloudStore::kKeptDeletions, {.most = DirCloudStore::kDeletionLogBytes});
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
  if (!tail) {
    return;
  }
  Deletions kept;
  std::string lines;
  for (const auto& line : tail->lines) {
    lines += line;
    lines += '\n';
  }
  parseDeletions(lines, kept);
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  std::string text;
  for (const auto& deletion : kept.list) {
    lowest = std::min(lowest, deletion.seq);
    text += std::to_string(deletion.seq) + " " + hexOf(deletion.name) + "\n";
  }
  const std::uint64_t horizon = kept.list.empty() ? kept.horizon : lowest - 1;
  writeAtomically(log, std::to_string(horizon) + " " + std::string(kHorizonWord) + "\n" + text);
}

// lastDeletion is the number of the log's last deletion (the log is
// written in order), read from its end alone; 0 when there is none.
std::uint64_t lastDeletion(const fs::path& zone) {
  try {
    const auto tail = Files::lastLines(zone / kDeletedLog, 1);
    if (!tail || tail->lines.empty()) {
      return 0;
    }
    Deletions last;
    parseDeletions(tail->lines.back() + "\n", last);
    return std::max(last.horizon, last.list.empty() ? 0 : last.list.back().seq);
  } catch (const FileError& error) {
    failIo(error.verb(), error.path(), error.error());
  }
}

std::uint64_t highestInZones(const fs::path& root) {
  std::uint64_t highest = 0;
  for (const auto& zone : listDirectory(root / kZonesDir)) {
    ZoneMemory once;
    for (const auto& record : scanRecords(zone, std::numeric_limits<std::uint64_t>::max(), once).records) {
      highest = std::max(highest, record.seq);
    }
    highest = std::max(highest, lastDeletion(zone));
  }
  return highest;
}

// readSeq gives the counter; a missing or damaged counter file is rebuilt
// from the highest number any record or deletion carries.
std::uint64_t readSeq(const fs::path& root) {
  const auto text = readFile(root / kSeqFile);
  if (text) {
    std::string_view digits = *text;
    while (!digits.empty() && digits.back() == '\n') {
      digits.remove_suffix(1);
    }
    if (const auto seq = Decimal::readUnsigned(digits)) {
      return *seq;
    }
  }
  return highestInZones(root);
}

// One change of a zone, as the change feed reports it.
struct Change {
  std::uint64_t seq = 0;
  std::optional<CloudDatabaseRecord> record;  // a write, or else a deletion of `name`
  std::string name;
};

std::vector<Change> changesBetween(std::vector<StoredRecord> records, const Deletions& deletions, std::uint64_t after,
                                   std::uint64_t upTo) {
  std::vector<Change> out;
  for (auto& stored : records) {
    if (stored.seq > after && stored.seq <= upTo) {
      out.push_back({stored.seq, std::move(stored.record), {}});
    }
  }
  for (const auto& deletion : deletions.list) {
    if (deletion.seq > after && deletion.seq <= upTo) {
      out.push_back({deletion.seq, std::nullopt, deletion.name});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
  return out;
}

std::string recordText(const CloudDatabaseRecord& record, std::uint64_t seq, std::uint64_t created,
                       const std::string& origin) {
  Json fields = Json::object();
  for (const auto& [key, value] : record.fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      fields[key] = *text;
    } else {
      fields[key] = std::get<double>(value);
    }
  }
  const Json file = {{"created", created},
                     {"fields", std::move(fields)},
                     {"origin", origin},
                     {"seq", seq},
                     {"type", record.recordType}};
  return file.dump(-1, ' ', false, Json::error_handler_t::strict) + "\n";
}

// refusal gives why the database cannot hold `record`, or nothing.
std::optional<CloudDatabaseError> refusal(const CloudDatabaseRecord& record) {
  if (!isUsableName(record.name)) {
    return CloudDatabaseError(
        CloudDatabaseCode::invalidArguments,
        "a record name must be 1 to " + std::to_string(DirCloudStore::kMaxNameBytes) + " bytes long");
  }
  for (const auto& [key, value] : record.fields) {
    if (const auto* number = std::get_if<double>(&value); number != nullptr && !std::isfinite(*number)) {
      return CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                                "the record field " + key + " holds a number that is not finite");
    }
  }
  try {
    (void)recordText(record, 0, 0, "");
  } catch (const Json::exception&) {
    return CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a record holds text that is not UTF-8");
  }
  return std::nullopt;
}

Json toJson(const CloudQuerySubscription& subscription) {
  Json predicate = Json::array();
  for (const auto& condition : subscription.predicate) {
    predicate.push_back({{"any_of", condition.anyOf}, {"field", condition.field}});
  }
  Json notification = nullptr;
  if (subscription.notification) {
    const auto& info = *subscription.notification;
    const auto optionalText = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
    notification = {{"alert_body", optionalText(info.alertBody)},
                    {"category", optionalText(info.category)},
                    {"content_available", info.contentAvailable},
                    {"sound_name", optionalText(info.soundName)}};
  }
  return {{"fires_on_create", subscription.firesOnCreate},
          {"fires_on_update", subscription.firesOnUpdate},
          {"id", subscription.id},
          {"notification", std::move(notification)},
          {"predicate", std::move(predicate)},
          {"record_type", subscription.recordType},
          {"zone", subscription.zone}};
}

std::optional<CloudQuerySubscription> subscriptionFrom(const Json& json) {
  try {
    CloudQuerySubscription out;
    out.id = json.at("id").get<std::string>();
    out.recordType = json.at("record_type").get<std::string>();
    out.zone = json.at("zone").get<std::string>();
    out.firesOnCreate = json.at("fires_on_create").get<bool>();
    out.firesOnUpdate = json.at("fires_on_update").get<bool>();
    for (const auto& condition : json.at("predicate")) {
      out.predicate.push_back(
          {condition.at("field").get<std::string>(), condition.at("any_of").get<std::vector<std::string>>()});
    }
    const auto& info = json.at("notification");
    if (!info.is_null()) {
      const auto optionalText = [&](const char* key) -> std::optional<std::string> {
        const auto& value = info.at(key);
        return value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
      };
      out.notification = CloudNotificationInfo{info.at("content_available").get<bool>(), optionalText("alert_body"),
                                               optionalText("category"), optionalText("sound_name")};
    }
    return out;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// readSubscriptions gives the saved subscriptions; a damaged file counts as
// none saved, and the next save writes it whole again.
std::vector<CloudQuerySubscription> readSubscriptions(const fs::path& root) {
  std::vector<CloudQuerySubscription> out;
  const auto text = readFile(root / kSubscriptionsFile);
  if (!text) {
    return out;
  }
  const Json list = Json::parse(*text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return out;
  }
  for (const auto& entry : list) {
    if (auto subscription = subscriptionFrom(entry)) {
      out.push_back(std::move(*subscription));
    }
  }
  return out;
}

void writeSubscriptions(const fs::path& root, const std::vector<CloudQuerySubscription>& subscriptions) {
  Json list = Json::array();
  for (const auto& subscription : subscriptions) {
    list.push_back(toJson(subscription));
  }
  try {
    writeAtomically(root / kSubscriptionsFile, list.dump(2, ' ', false, Json::error_handler_t::strict) + "\n");
  } catch (const Json::exception&) {
    throw CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a subscription holds text that is not UTF-8");
  }
}

bool sameQuery(const CloudQuerySubscription& a, const CloudQuerySubscription& b) {
  return a.recordType == b.recordType && a.predicate == b.predicate && a.firesOnCreate == b.firesOnCreate &&
         a.firesOnUpdate == b.firesOnUpdate && a.zone == b.zone;
}

bool holds(const CloudQuerySubscription& subscription, const CloudDatabaseRecord& record) {
  if (record.recordType != subscription.recordType) {
    return false;
  }
  return std::all_of(subscription.predicate.begin(), subscription.predicate.end(), [&](const CloudCondition& c) {
    const auto field = record.fields.find(c.field);
    if (field == record.fields.end()) {
      return false;
    }
    const auto* text = std::get_if<std::string>(&field->second);
    return text != nullptr && std::find(c.anyOf.begin(), c.anyOf.end(), *text) != c.anyOf.end();
  });
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::string thisProcess() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  return std::string(host) + ":" + std::to_string(::getpid());
}

// waitsOf is how a store with `options` waits for the lock.
Waits waitsOf(const DirCloudStore::Options& options) {
  return {options.clock != nullptr ? *options.clock : Clock::system(),
          options.sleeper != nullptr ? *options.sleeper : Sleeper::system(), options.lockPatience};
}

std::string sentenceOf(Kind kind) {
  switch (kind) {
    case Kind::notAFile:
      return "it is not a plain file";
    case Kind::tooLarge:
      return "it is larger than any record (" + std::to_string(DirCloudStore::kMaxRecordBytes) + " bytes)";
    case Kind::damaged:
      return "it is not a record this store can read";
    case Kind::ahead:
      return "it is numbered past the folder's counter";
  }
  return "it is not a record";
}

// guarded runs one call of the store: its own failures pass unchanged, and
// any other (running out of memory among them) becomes kUnexpected, so no
// library text reaches what callers show.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const CloudDatabaseError&) {
    throw;
  } catch (...) {
    throw CloudDatabaseError(CloudDatabaseCode::internalError, kUnexpected);
  }
}

}  // namespace

// Memory is what the object and its copies know of the folder's files.
struct DirCloudStore::Memory {
  std::mutex mutex;                      // guards zones
  std::map<fs::path, ZoneMemory> zones;  // by zone folder
};

std::optional<fs::path> DirCloudStore::configured() {
  return configured([](const char* key) -> std::optional<std::string> {
    const char* value = std::getenv(key);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  });
}

std::optional<fs::path> DirCloudStore::configured(
    const std::function<std::optional<std::string>(const char*)>& environment) {
  const auto value = environment(kEnvironmentKey);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return fs::path(*value);
}

DirCloudStore::DirCloudStore(fs::path root, std::string origin)
    : DirCloudStore(std::move(root), Options{std::move(origin), {}, nullptr, nullptr, kLockPatience}) {}

DirCloudStore::DirCloudStore(fs::path root, Options options)
    : root_(std::move(root)), options_(std::move(options)), memory_(std::make_shared<Memory>()) {}

std::string DirCloudStore::origin() const { return options_.origin.empty() ? thisProcess() : options_.origin; }

CloudAccountStatus DirCloudStore::accountStatus() {
  return guarded([&] {
    std::error_code error;
    if (fs::create_directories(root_, error)) {
      fs::permissions(root_, fs::perms::owner_all, error);
    }
    if (error) {
      failIo("make", root_, error.value());
    }
    if (!fs::is_directory(root_, error)) {
      throw CloudDatabaseError(CloudDatabaseCode::internalError,
                               "the cloud directory " + root_.string() + " is not a directory");
    }
    if (::access(root_.c_str(), W_OK | X_OK) != 0) {
      failIo("use", root_, errno);
    }
    return CloudAccountStatus::available;
  });
}

void DirCloudStore::saveZone(const std::string& zone) {
  guarded([&] {
    if (!isUsableName(zone)) {
      throw CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                               "a zone name must be 1 to " + std::to_string(kMaxNameBytes) + " bytes long");
    }
    accountStatus();
    DirLock lock(root_, true, waitsOf(options_));
    if (zoneEpoch(root_, zone)) {
      return;
    }
    const fs::path dir = zoneDir(root_, zone);
    makeDirectory(root_ / kZonesDir);
    makeDirectory(dir);
    makeDirectory(dir / kRecordsDir);
    writeAtomically(dir / kEpochFile, crypto::Random::hex(kEpochBytes));
  });
}

CloudQuerySubscription DirCloudStore::fetchSubscription(const std::string& id) {
  return guarded([&] {
    for (auto& subscription : readSubscriptions(root_)) {
      if (subscription.id == id) {
        return std::move(subscription);
      }
    }
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
  });
}

void DirCloudStore::deleteSubscription(const std::string& id) {
  guarded([&] {
    if (!isDirectory(root_)) {
      throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
    }
    DirLock lock(root_, true, waitsOf(options_));
    auto subscriptions = readSubscriptions(root_);
    const auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                                    [&](const CloudQuerySubscription& s) { return s.id == id; });
    if (found == subscriptions.end()) {
      throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
    }
    subscriptions.erase(found);
    writeSubscriptions(root_, subscriptions);
  });
}

void DirCloudStore::saveSubscription(const CloudQuerySubscription& subscription) {
  guarded([&] {
    if (subscription.id.empty()) {
      throw CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a subscription needs an identifier");
    }
    requireZone(root_, subscription.zone);
    DirLock lock(root_, true, waitsOf(options_));
    auto subscriptions = readSubscriptions(root_);
    for (const auto& saved : subscriptions) {
      if (saved.id != subscription.id && sameQuery(saved, subscription)) {
        throw CloudDatabaseError(CloudDatabaseCode::serverRejectedRequest,
                                 "the subscription " + saved.id + " already holds that query");
      }
    }
    const auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                                    [&](const CloudQuerySubscription& s) { return s.id == subscription.id; });
    if (found == subscriptions.end()) {
      subscriptions.push_back(subscription);
    } else {
      *found = subscription;
    }
    writeSubscriptions(root_, subscriptions);
  });
}

CloudModifyResult DirCloudStore::modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                               const std::vector<std::string>& remove) {
  return guarded([&] {
    requireZone(root_, zone);
    const fs::path dir = zoneDir(root_, zone);
    const std::string writer = origin();

    CloudModifyResult result;
    result.saved.reserve(save.size());
    std::size_t numbersTaken = 0;
    for (const auto& record : save) {
      result.saved.push_back(refusal(record));
      numbersTaken += result.saved.back() ? 0 : 1;
    }

    DirLock lock(root_, true, waitsOf(options_));
    // Walk the call through once to learn which deletions find a record (one
    // saved earlier in this same call included), so the counter is written
    // once, before anything that takes its numbers.
    std::set<std::string> live;
    for (const auto& name : remove) {
      std::error_code error;
      if (isUsableName(name) && fs::exists(dir / kRecordsDir / hexOf(name), error)) {
        live.insert(name);
      }
    }
    for (std::size_t i = 0; i < save.size(); ++i) {
      if (!result.saved[i]) {
        live.insert(save[i].name);
      }
    }
    std::vector<bool> present;
    for (const auto& name : remove) {
      present.push_back(live.erase(name) > 0);
      numbersTaken += present.back() ? 1 : 0;
    }
    std::uint64_t seq = readSeq(root_);
    if (numbersTaken > 0) {
      writeAtomically(root_ / kSeqFile, std::to_string(seq + numbersTaken) + "\n");
    }

    for (std::size_t i = 0; i < save.size(); ++i) {
      if (result.saved[i]) {
        continue;
      }
      const auto& record = save[i];
      const fs::path file = dir / kRecordsDir / hexOf(record.name);
      ++seq;
      std::uint64_t created = seq;
      if (const auto old = readRecord(file, record.name)) {
        created = old->created;
      }
      // A longest name leaves no room for a suffix, so records go through a
      // temporary file of their own, whose name no hex name can take.
      writeAtomically(file, recordText(record, seq, created, writer), dir / kRecordsDir / kIncomingFile);
    }
    bool logged = false;
    for (std::size_t i = 0; i < remove.size(); ++i) {
      result.deleted.push_back(std::nullopt);
      if (!present[i]) {
        continue;
      }
      const std::string hex = hexOf(remove[i]);
      const fs::path file = dir / kRecordsDir / hex;
      ++seq;
      appendLine(dir / kDeletedLog, std::to_string(seq) + " " + hex);
      logged = true;
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        failIo("delete", file, errno);
      }
    }
    if (logged) {
      compactDeletions(dir);
    }
    return result;
  });
}

CloudDatabaseRecord DirCloudStore::fetchRecord(const std::string& zone, const std::string& name) {
  return guarded([&] {
    requireZone(root_, zone);
    if (isUsableName(name)) {
      if (auto stored = readRecord(zoneDir(root_, zone) / kRecordsDir / hexOf(name), name)) {
        return std::move(stored->record);
      }
    }
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no record " + name);
  });
}

void DirCloudStore::fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                                     const CloudZoneChangesCallbacks& callbacks) {
  std::vector<Change> changes;
  CloudChangeToken next;
  bool more = false;
  std::vector<Skipped> skipped;
  try {
    guarded([&] {
      next.epoch = requireZone(root_, zone);
      const fs::path dir = zoneDir(root_, zone);
      const Waits waits = waitsOf(options_);
      struct stat log {};
      if (::lstat((dir / kDeletedLog).c_str(), &log) == 0 &&
          static_cast<std::uint64_t>(log.st_size) > kDeletionLogBytes) {
        // Grown past its bound some other way than through this store's
        // writes (which compact it as they go): compacted before it is read.
        DirLock lock(root_, true, waits);
        compactDeletions(dir);
      }
      std::vector<std::pair<std::string, Entry>> found;
      {
        DirLock lock(root_, false, waits);
        const std::uint64_t current = readSeq(root_);
        const std::lock_guard hold(memory_->mutex);
        ZoneMemory& memory = memory_->zones[dir];
        readDeletions(dir, memory.deletions);
        if (since && (since->epoch != next.epoch || since->seq > current || since->seq < memory.deletions.horizon)) {
          throw CloudDatabaseError(CloudDatabaseCode::changeTokenExpired, "the change token has expired");
        }
        Scan scan = scanRecords(dir, current, memory);
        found = std::move(scan.skipped);
        changes = changesBetween(std::move(scan.records), memory.deletions, since ? since->seq : 0, current);
        more = changes.size() > kChangesPerFetch;
        if (more) {
          changes.resize(kChangesPerFetch);
        }
        next.seq = more ? changes.back().seq : current;
      }
      if (found.empty()) {
        return;
      }
      // Set aside under the exclusive lock, each only while it is still the
      // very file judged: a writer may have put a good record in its place.
      // A held lock leaves them for the next fetch.
      try {
        DirLock lock(root_, true, waits);
        const std::lock_guard hold(memory_->mutex);
        ZoneMemory& memory = memory_->zones[dir];
        for (const auto& [hex, judged] : found) {
          const auto known = memory.entries.find(hex);
          if (known == memory.entries.end() || known->second.reported || !(known->second.stamp == judged.stamp)) {
            continue;
          }
          known->second.reported = true;
          const fs::path file = dir / kRecordsDir / hex;
          fs::path aside = file;
          aside += kAsideSuffix;
          struct stat info {};
          const bool same = ::lstat(file.c_str(), &info) == 0 && Stamp::of(info) == judged.stamp;
          const bool moved = same && ::rename(file.c_str(), aside.c_str()) == 0;
          if (moved) {
            memory.entries.erase(known);
          }
          skipped.push_back({judged.fault, zone, hex, moved, sentenceOf(judged.fault)});
        }
      } catch (const CloudDatabaseError&) {
        skipped.clear();
      }
    });
  } catch (const CloudDatabaseError& error) {
    if (callbacks.zoneFailed) {
      callbacks.zoneFailed(error);
    }
    return;
  }
  for (const auto& entry : skipped) {
    if (options_.skipped) {
      try {
        options_.skipped(entry);
      } catch (...) {
        // The listener's failure is its own; the entry stays set aside.
      }
    }
  }
  for (const auto& change : changes) {
    if (change.record) {
      if (callbacks.recordChanged) {
        callbacks.recordChanged(*change.record);
      }
    } else if (callbacks.recordDeleted) {
      callbacks.recordDeleted(change.name);
    }
  }
  if (callbacks.zoneFetched) {
    callbacks.zoneFetched(next, more);
  }
}

std::uint64_t DirCloudStore::currentSequence() const {
  return guarded([&] {
    if (!isDirectory(root_)) {
      return std::uint64_t{0};
    }
    DirLock lock(root_, false, waitsOf(options_));
    return readSeq(root_);
  });
}

std::pair<std::vector<CloudPush>, std::uint64_t> DirCloudStore::pushesAfter(std::uint64_t after) const {
  return guarded([&]() -> std::pair<std::vector<CloudPush>, std::uint64_t> {
    if (!isDirectory(root_)) {
      return {{}, after};
    }
    DirLock lock(root_, false, waitsOf(options_));
    const std::uint64_t current = readSeq(root_);
    if (current <= after) {
      return {{}, current};
    }
    const std::string me = origin();
    const auto subscriptions = readSubscriptions(root_);
    std::set<std::string> zones;
    for (const auto& subscription : subscriptions) {
      zones.insert(subscription.zone);
    }
    std::vector<std::pair<std::uint64_t, CloudPush>> fired;
    for (const auto& zone : zones) {
      if (!zoneEpoch(root_, zone)) {
        continue;
      }
      const fs::path dir = zoneDir(root_, zone);
      std::vector<StoredRecord> records;
      {
        const std::lock_guard hold(memory_->mutex);
        records = scanRecords(dir, current, memory_->zones[dir]).records;
      }
      for (const auto& stored : records) {
        if (stored.seq <= after || stored.origin == me) {
          continue;
        }
        // Between two looks a record may have been both made and replaced.
        const bool created = stored.created > after;
        const bool replaced = stored.seq > stored.created;
        for (const auto& subscription : subscriptions) {
          const bool fires = (created && subscription.firesOnCreate) || (replaced && subscription.firesOnUpdate);
          if (subscription.zone == zone && fires && holds(subscription, stored.record)) {
            fired.push_back({stored.seq, {subscription.id, stored.record.name}});
          }
        }
      }
    }
    std::stable_sort(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CloudPush> out;
    out.reserve(fired.size());
    for (auto& [seq, push] : fired) {
      out.push_back(std::move(push));
    }
    return {std::move(out), current};
  });
}

}  // namespace vellacort::platform
