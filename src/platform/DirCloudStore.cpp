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
// kOffSentence is what an empty outage file says.
constexpr const char* kOffSentence = "the cloud is switched off";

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

// readFile gives the whole file, or nothing when it does not exist.
std::optional<std::string> readFile(const fs::path& path) {
  try {
    return Files::readText(path);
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

// DirLock holds the directory's flock for its lifetime. Each lock opens the
// file anew, so threads of one process exclude each other as processes do.
class DirLock {
 public:
  DirLock(const fs::path& root, bool exclusive)
      : path_(root / kLockFile), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() < 0) {
      failIo("lock", path_, errno);
    }
    while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        failIo("lock", path_, errno);
      }
    }
  }

 private:
  fs::path path_;
  Fd fd_;
};

// checkOutage throws the outage file's first line while the file exists.
void checkOutage(const fs::path& root) {
  const auto text = readFile(root / DirCloudStore::kOutageFile);
  if (!text) {
    return;
  }
  std::string sentence = text->substr(0, text->find('\n'));
  while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == ' ' || sentence.back() == '\t')) {
    sentence.pop_back();
  }
  throw CloudDatabaseError(CloudDatabaseCode::serviceUnavailable, sentence.empty() ? kOffSentence : sentence);
}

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

std::optional<StoredRecord> readRecord(const fs::path& file, std::string name) {
  const auto text = readFile(file);
  if (!text) {
    return std::nullopt;
  }
  return parseRecord(*text, std::move(name));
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

// readRecords gives every readable record of a zone; files of other names
// (a temporary file of a write in progress) and unreadable files are left out.
std::vector<StoredRecord> readRecords(const fs::path& zone) {
  std::vector<StoredRecord> out;
  for (const auto& file : listDirectory(zone / kRecordsDir)) {
    auto name = textOfHex(file.filename().string());
    if (!name) {
      continue;
    }
    if (auto record = readRecord(file, std::move(*name))) {
      out.push_back(std::move(*record));
    }
  }
  return out;
}

struct Deletion {
  std::uint64_t seq = 0;
  std::string name;
};

// readDeletions keeps every complete, well-formed line of the log.
std::vector<Deletion> readDeletions(const fs::path& zone) {
  std::vector<Deletion> out;
  const auto text = readFile(zone / kDeletedLog);
  if (!text) {
    return out;
  }
  std::string_view rest = *text;
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      continue;
    }
    const auto seq = Decimal::readUnsigned(line.substr(0, space));
    auto name = textOfHex(line.substr(space + 1));
    if (seq && name) {
      out.push_back({*seq, std::move(*name)});
    }
  }
  return out;
}

std::uint64_t highestInZones(const fs::path& root) {
  std::uint64_t highest = 0;
  for (const auto& zone : listDirectory(root / kZonesDir)) {
    for (const auto& record : readRecords(zone)) {
      highest = std::max(highest, record.seq);
    }
    for (const auto& deletion : readDeletions(zone)) {
      highest = std::max(highest, deletion.seq);
    }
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

std::vector<Change> changesBetween(const fs::path& zone, std::uint64_t after, std::uint64_t upTo) {
  std::vector<Change> out;
  for (auto& stored : readRecords(zone)) {
    if (stored.seq > after && stored.seq <= upTo) {
      out.push_back({stored.seq, std::move(stored.record), {}});
    }
  }
  for (auto& deletion : readDeletions(zone)) {
    if (deletion.seq > after && deletion.seq <= upTo) {
      out.push_back({deletion.seq, std::nullopt, std::move(deletion.name)});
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

}  // namespace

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

DirCloudStore::DirCloudStore(fs::path root, std::string origin) : root_(std::move(root)), origin_(std::move(origin)) {}

std::string DirCloudStore::origin() const { return origin_.empty() ? thisProcess() : origin_; }

CloudAccountStatus DirCloudStore::accountStatus() {
  checkOutage(root_);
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
}

void DirCloudStore::saveZone(const std::string& zone) {
  checkOutage(root_);
  if (!isUsableName(zone)) {
    throw CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                             "a zone name must be 1 to " + std::to_string(kMaxNameBytes) + " bytes long");
  }
  accountStatus();
  DirLock lock(root_, true);
  if (zoneEpoch(root_, zone)) {
    return;
  }
  const fs::path dir = zoneDir(root_, zone);
  makeDirectory(root_ / kZonesDir);
  makeDirectory(dir);
  makeDirectory(dir / kRecordsDir);
  writeAtomically(dir / kEpochFile, crypto::Random::hex(kEpochBytes));
}

CloudQuerySubscription DirCloudStore::fetchSubscription(const std::string& id) {
  checkOutage(root_);
  for (auto& subscription : readSubscriptions(root_)) {
    if (subscription.id == id) {
      return std::move(subscription);
    }
  }
  throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
}

void DirCloudStore::deleteSubscription(const std::string& id) {
  checkOutage(root_);
  if (!isDirectory(root_)) {
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
  }
  DirLock lock(root_, true);
  auto subscriptions = readSubscriptions(root_);
  const auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                                  [&](const CloudQuerySubscription& s) { return s.id == id; });
  if (found == subscriptions.end()) {
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
  }
  subscriptions.erase(found);
  writeSubscriptions(root_, subscriptions);
}

void DirCloudStore::saveSubscription(const CloudQuerySubscription& subscription) {
  checkOutage(root_);
  if (subscription.id.empty()) {
    throw CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a subscription needs an identifier");
  }
  requireZone(root_, subscription.zone);
  DirLock lock(root_, true);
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
}

CloudModifyResult DirCloudStore::modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                               const std::vector<std::string>& remove) {
  checkOutage(root_);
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

  DirLock lock(root_, true);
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
  for (std::size_t i = 0; i < remove.size(); ++i) {
    result.deleted.push_back(std::nullopt);
    if (!present[i]) {
      continue;
    }
    const std::string hex = hexOf(remove[i]);
    const fs::path file = dir / kRecordsDir / hex;
    ++seq;
    appendLine(dir / kDeletedLog, std::to_string(seq) + " " + hex);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      failIo("delete", file, errno);
    }
  }
  return result;
}

CloudDatabaseRecord DirCloudStore::fetchRecord(const std::string& zone, const std::string& name) {
  checkOutage(root_);
  requireZone(root_, zone);
  if (isUsableName(name)) {
    if (auto stored = readRecord(zoneDir(root_, zone) / kRecordsDir / hexOf(name), name)) {
      return std::move(stored->record);
    }
  }
  throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no record " + name);
}

void DirCloudStore::fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                                     const CloudZoneChangesCallbacks& callbacks) {
  std::vector<Change> changes;
  CloudChangeToken next;
  bool more = false;
  try {
    checkOutage(root_);
    next.epoch = requireZone(root_, zone);
    DirLock lock(root_, false);
    const std::uint64_t current = readSeq(root_);
    if (since && (since->epoch != next.epoch || since->seq > current)) {
      throw CloudDatabaseError(CloudDatabaseCode::changeTokenExpired, "the change token has expired");
    }
    changes = changesBetween(zoneDir(root_, zone), since ? since->seq : 0, current);
    more = changes.size() > kChangesPerFetch;
    if (more) {
      changes.resize(kChangesPerFetch);
    }
    next.seq = more ? changes.back().seq : current;
  } catch (const CloudDatabaseError& error) {
    if (callbacks.zoneFailed) {
      callbacks.zoneFailed(error);
    }
    return;
  } catch (const std::exception& error) {
    if (callbacks.zoneFailed) {
      callbacks.zoneFailed(CloudDatabaseError(CloudDatabaseCode::internalError, error.what()));
    }
    return;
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
  if (!isDirectory(root_)) {
    return 0;
  }
  DirLock lock(root_, false);
  return readSeq(root_);
}

std::pair<std::vector<CloudPush>, std::uint64_t> DirCloudStore::pushesAfter(std::uint64_t after) const {
  if (!isDirectory(root_)) {
    return {{}, after};
  }
  DirLock lock(root_, false);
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
    for (const auto& stored : readRecords(zoneDir(root_, zone))) {
      if (stored.seq <= after || stored.seq > current || stored.origin == me) {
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
}

}  // namespace vellacort::platform
