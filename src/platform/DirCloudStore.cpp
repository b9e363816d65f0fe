#include "platform/DirCloudStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

#include "crypto/Random.hpp"
#include "platform/CloudPass.hpp"
#include "platform/DirCloudCounter.hpp"
#include "platform/DirCloudDeletions.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudLock.hpp"
#include "platform/DirCloudPage.hpp"
#include "platform/DirCloudRecordFile.hpp"
#include "platform/DirCloudRecords.hpp"
#include "platform/DirCloudSubscriptions.hpp"
#include "platform/Files.hpp"
#include "platform/FolderSteps.hpp"
#include "platform/HeldWalks.hpp"

// Implementation details: every file is replaced by writing a temporary
// file beside it and renaming it, so a reader sees a whole old file or a
// whole new one. The counter is written before the records that take its
// numbers, so a crash leaves at worst an unused number, never two writes
// under one. A deletion is logged before the record's file is removed; a
// torn last log line is skipped on reading and closed off by the next
// append.
//
// A call reads under the shared lock. When it finds the counter or the
// zone's deletion log in need of mending, it lets the lock go, takes the
// exclusive one, mends them and does its work there: damage is mended
// once, by whichever call meets it first, and told to the owner once.
//
// What an object remembers (Memory, shared by its copies) is taken only
// while the folder's lock is held, after it: flock first, then the mutex,
// so no thread waits on the lock while holding the mutex another needs.

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;
namespace Layout = DirCloudLayout;

// kEpochBytes of randomness tell one incarnation of a zone from the next.
constexpr std::size_t kEpochBytes = 8;
// kUnexpected is the sentence of a failure that is none of the store's own
// (running out of memory among them): library text never reaches a caller.
constexpr const char* kUnexpected = "the cloud folder could not be read: the store met a failure of its own";
constexpr std::uint64_t kLastNumber = std::numeric_limits<std::uint64_t>::max();
// kLogWentBack says why a zone was made a new incarnation for its log.
constexpr const char* kLogWentBack =
    "it went back to an older copy of itself (a sync program may have restored one), losing deletions; the zone "
    "starts a new incarnation, so older change tokens expire once";
std::string thisProcess() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  return std::string(host) + ":" + std::to_string(::getpid());
}

const Clock& clockOf(const DirCloudStore::Options& options) {
  return options.clock != nullptr ? *options.clock : Clock::system();
}

// waitsOf is how a store with `options` waits for the lock.
DirCloudLock::Waits waitsOf(const DirCloudStore::Options& options) {
  return {clockOf(options), options.sleeper != nullptr ? *options.sleeper : Sleeper::system(), options.lockPatience};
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

[[noreturn]] void failAtEnd() { throw CloudDatabaseError(CloudDatabaseCode::quotaExceeded, DirCloudCounter::kAtEnd); }

// countable is a number a recount may take, or 0.
std::uint64_t countable(std::uint64_t number) { return number < DirCloudCounter::kMostCounted ? number : 0; }

// readableIncarnation is a zone's epoch file, or nothing when it is
// missing or cannot be read (left to settle when the zone is used).
std::optional<Layout::Incarnation> readableIncarnation(const fs::path& root, const fs::path& zone) {
  try {
    return Layout::zoneIncarnation(root, zone);
  } catch (const CloudDatabaseError&) {
    return std::nullopt;
  }
}

// markOf is a zone's mark, 0 when it has none that can be read.
std::uint64_t markOf(const fs::path& root, const fs::path& zone) {
  const auto incarnation = readableIncarnation(root, zone);
  return incarnation ? incarnation->mark : 0;
}

std::int64_t writtenOf(const struct stat& info) {
  return std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// onItsWay tells whether every record a look found numbered past the
// counter is a counter on its way (DirCloudCounter::coming), and gives the
// highest of their numbers (0 when there is none, or one is not).
std::uint64_t onItsWay(const DirCloudRecords::Look& look, const DirCloudCounter::Reading& reading, std::int64_t nowNs) {
  std::uint64_t highest = 0;
  for (const auto& ahead : look.ahead) {
    if (!DirCloudCounter::coming(reading, ahead.seq, ahead.written, nowNs)) {
      return 0;
    }
    highest = std::max(highest, ahead.seq);
  }
  return highest;
}

// comingIn tells whether `number`, of the zone's file `file` (its epoch,
// for its mark), came with a counter on its way: the file written after
// the counter.
bool comingIn(const fs::path& root, const fs::path& zone, const char* file, std::uint64_t number,
              const DirCloudCounter::Reading& reading, std::int64_t nowNs) {
  struct stat info {};
  return Files::statOf(Beneath(root, zone / file), info) == 0 &&
         DirCloudCounter::coming(reading, number, writtenOf(info), nowNs);
}

std::string counterSentence(const DirCloudCounter::Reading& reading, std::uint64_t value, std::uint64_t renumbered) {
  std::string counted = "counted afresh from the records and deletions, at " + std::to_string(value);
  if (renumbered > 0) {
    counted += ", and " + std::to_string(renumbered) +
               (renumbered == 1 ? " record numbered too near its end was" : " records numbered too near its end were") +
               " numbered afresh";
  }
  counted += "; every zone starts a new incarnation, so older change tokens expire once";
  switch (reading.fault) {
    case DirCloudCounter::Fault::none:
      return "it stood at " + std::to_string(reading.value) +
             " while a record or deletion is numbered past it, so it went back (a sync program may have restored an "
             "older copy); the folder's counter was " +
             counted;
    case DirCloudCounter::Fault::missing:
      return "the folder's counter was missing; it was " + counted;
    case DirCloudCounter::Fault::notAFile:
      return "it is not a plain file; the folder's counter was " + counted;
    case DirCloudCounter::Fault::damaged:
      break;
  }
  return "it holds no number; the folder's counter was " + counted;
}

// tell hands each item to a listener, whose failure is its own.
template <class Item>
void tell(const std::function<void(const Item&)>& listener, const std::vector<Item>& items) {
  if (!listener) {
    return;
  }
  for (const auto& item : items) {
    try {
      listener(item);
    } catch (...) {
      // What was mended or set aside stays so.
    }
  }
}

// Teller tells the `repaired` listener what a call mended as the call
// ends, whether it succeeds or fails.
struct Teller {
  Teller(const std::function<void(const DirCloudStore::Repaired&)>& listener,
         const std::vector<DirCloudStore::Repaired>& mended)
      : listener(listener), mended(mended) {}
  const std::function<void(const DirCloudStore::Repaired&)>& listener;
  const std::vector<DirCloudStore::Repaired>& mended;
  Teller(const Teller&) = delete;
  Teller& operator=(const Teller&) = delete;
  ~Teller() { tell(listener, mended); }
};

// hasRecords tells whether a zone's records folder is a folder to list.
bool hasRecords(const fs::path& root, const fs::path& zone) {
  return Layout::entryAt(root, zone / Layout::kRecordsDir) == Layout::Entry::folder;
}

std::string kindWord(Layout::Entry kind) { return kind == Layout::Entry::folder ? "folder" : "plain file"; }

// damageWords says what is wrong with an entry where a `kind` belongs,
// after "it".
std::string damageWords(Layout::Damage damage, Layout::Entry kind) {
  switch (damage) {
    case Layout::Damage::tooLarge:
      return "is larger than any file of its kind (" + std::to_string(Layout::kSmallFileBytes) + " bytes)";
    case Layout::Damage::unreadable:
      return "may not be read by this service";
    case Layout::Damage::hardLink:
      return "is a hard link to another file";
    case Layout::Damage::none:
    case Layout::Damage::wrongKind:
      break;
  }
  return "is not a " + kindWord(kind);
}

}  // namespace

// ZoneMemory is what the object knows of one zone's files.
struct DirCloudStore::ZoneMemory {
  DirCloudRecords records;
  DirCloudDeletions deletions;
  // The numbers a fetch handed a token past without finding them, to when
  // it first missed each (ms), in the incarnation `awaitedIn`.
  std::map<std::uint64_t, std::int64_t> awaited;
  std::string awaitedIn;

  // late takes from the awaited numbers those of `records`, and gives as
  // changes to report the ones numbered at or below `after` (the token),
  // which the page leaves out; numbers awaited longer than kAwaitedMs, or
  // of another incarnation, go.
  std::vector<DirCloudPage::Change> late(const std::string& epoch, const std::vector<DirCloudRecords::Listed>& records,
                                         std::optional<std::uint64_t> after, std::int64_t now) {
    if (awaitedIn != epoch) {
      awaited.clear();
      awaitedIn = epoch;
    }
    std::erase_if(awaited, [&](const auto& number) { return now - number.second > kAwaitedMs; });
    std::vector<DirCloudPage::Change> out;
    if (awaited.empty()) {
      return out;
    }
    for (const auto& listed : records) {
      if (awaited.erase(listed.seq) > 0 && after && listed.seq <= *after) {
        out.push_back({listed.seq, true, listed.file, {}});
      }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return out;
  }

  // await remembers the numbers past `after` and up to `upTo` that `found`
  // lacks, keeping the newest kMostAwaited; a token handed out past a
  // long run of them (a folder counted afresh) remembers none.
  void await(std::uint64_t after, std::uint64_t upTo, const std::set<std::uint64_t>& found, std::int64_t now) {
    if (upTo <= after || upTo - after > kMostAwaited) {
      return;
    }
    for (std::uint64_t number = after + 1; number <= upTo; ++number) {
      if (found.count(number) == 0) {
        awaited.emplace(number, now);
      }
    }
    while (awaited.size() > kMostAwaited) {
      awaited.erase(awaited.begin());
    }
  }
};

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
    : DirCloudStore(std::move(root), Options{.origin = std::move(origin)}) {}

DirCloudStore::DirCloudStore(fs::path root, Options options)
    : root_(std::move(root)), options_(std::move(options)), memory_(std::make_shared<Memory>()) {}

std::string DirCloudStore::origin() const { return options_.origin.empty() ? thisProcess() : options_.origin; }

std::uint64_t DirCloudStore::mendCounter(std::vector<Repaired>& mended, const std::vector<fs::path>& zones) const {
  const auto reading = DirCloudCounter::read(root_);
  if (reading.fault == DirCloudCounter::Fault::none) {
    // Writers number the counter before anything that takes its numbers,
    // so a record, deletion or mark of the zone numbered past it means it
    // went back: a sync program restored an older copy. Counted afresh
    // before anything is numbered again. Asked at every write of the zones
    // a call uses and of no other, so zones planted by others cost nothing
    // (a token of a zone never passes the zone's own numbers, so numbers
    // handed out again in other zones are no loss), and a folder as the
    // last look left it is not listed again (DirCloudRecords::past).
    // What is numbered just past it in files written after it came with a
    // counter on its way (a sync program copies it after them): no
    // recount, and the writes number past it.
    bool back = false;
    std::uint64_t coming = 0;
    const std::int64_t nowNs = clockOf(options_).nowMillis() * 1000000;
    for (const auto& zone : zones) {
      if (hasRecords(root_, zone)) {
        const std::int64_t now = clockOf(options_).nowMillis();
        const std::lock_guard hold(memory_->mutex);
        DirCloudRecords& records = memory_->zones[zone].records;
        if (records.past(zone, reading.value, options_.wanted, now) != 0) {
          const std::uint64_t ahead = onItsWay(records.look(zone, reading.value, options_.wanted, now), reading, nowNs);
          back = ahead == 0;
          coming = std::max(coming, ahead);
        }
      }
      // A deletion log is rewritten by its own store after the counter
      // (compacted, mended), so its time tells nothing: one numbered past
      // the counter always means it went back.
      back = back || DirCloudDeletions::last(zone, DirCloudCounter::kMostCounted).seq > reading.value;
      if (const std::uint64_t mark = countable(markOf(root_, zone)); !back && mark > reading.value) {
        back = !comingIn(root_, zone, Layout::kEpochFile, mark, reading, nowNs);
        coming = std::max(coming, back ? 0 : mark);
      }
      if (back) {
        break;
      }
    }
    if (!back) {
      return std::max(reading.value, coming);
    }
  } else if (reading.fault == DirCloudCounter::Fault::missing && Layout::zoneFolders(root_).empty()) {
    return 0;  // a new folder: nothing was ever counted (saveZone writes it)
  }
  const fs::path counter = root_ / Layout::kSeqFile;
  const bool notAFile = reading.fault == DirCloudCounter::Fault::notAFile;
  if (notAFile && !Layout::setAside(root_, counter)) {
    Layout::failUnmended(Layout::kSeqFile, "is not a plain file");
  }
  // The newest write that left a trace is a record's, a deletion's or a
  // zone's mark. Only numbers with room left after them are counted: one
  // past kLast is no writer's (the fetch sets such a record aside), and a
  // record numbered from kMostCounted up is numbered afresh after the
  // count, so no planted file brings the counter near its end and no
  // writer's record is lost. Zones the store does not remember are looked
  // at through a memory of their own, gone with the count. A zone folder
  // with no epoch is unmade: no token stands in it, and it is made afresh,
  // a new incarnation, before anything is written there, so its numbers
  // matter to no one and it costs one look (empty folders planted by the
  // thousand among them).
  std::uint64_t highest = 0;
  std::vector<std::pair<fs::path, std::vector<std::string>>> beyond;
  std::uint64_t renumbered = 0;
  std::vector<fs::path> made;
  for (auto& zone : Layout::zoneFolders(root_)) {
    const auto incarnation = readableIncarnation(root_, zone);
    if (!incarnation) {
      continue;
    }
    highest = std::max(highest, countable(incarnation->mark));
    made.push_back(std::move(zone));
  }
  for (const auto& zone : made) {
    if (hasRecords(root_, zone)) {
      const std::int64_t now = clockOf(options_).nowMillis();
      const std::lock_guard hold(memory_->mutex);
      DirCloudRecords passing;
      const auto known = memory_->zones.find(zone);
      DirCloudRecords& records = known != memory_->zones.end() ? known->second.records : passing;
      auto look = records.look(zone, DirCloudCounter::kMostCounted - 1, options_.wanted, now, true);
      highest = std::max(highest, look.highest);
      if (!look.beyond.empty()) {
        renumbered += look.beyond.size();
        beyond.emplace_back(zone, std::move(look.beyond));
      }
    }
    highest = std::max(highest, DirCloudDeletions::last(zone, DirCloudCounter::kMostCounted).seq);
  }
  const std::uint64_t value = highest + renumbered;
  DirCloudCounter::write(root_, value);
  std::uint64_t seq = highest;
  for (const auto& [zone, files] : beyond) {
    for (const auto& file : files) {
      renumber(zone, file, ++seq);
    }
  }
  // Whatever stood in the counter's place, numbers past the highest left
  // may have been handed out (the last deletions of a zone whose log and
  // mark are lost, or restored from an older copy, leave no trace), which
  // the counter now hands out again, and a change token of any zone may
  // stand at one of them: a new incarnation of every zone made expires
  // every token handed out before. A zone unmade stays so. Made durable
  // all at once: a sync each would cost thousands of zones minutes.
  for (const auto& zone : made) {
    Layout::writeIncarnation(root_, zone, {crypto::Random::hex(kEpochBytes), value}, false);
  }
  if (!made.empty()) {
    Layout::syncFolder(root_);
  }
  mended.push_back({Layout::kSeqFile, notAFile, counterSentence(reading, value, renumbered)});
  return value;
}

void DirCloudStore::renumber(const fs::path& zone, const std::string& file, std::uint64_t seq) const {
  // Read whole under the exclusive lock; one that changed since the look
  // is judged again by the next.
  const fs::path path = zone / Layout::kRecordsDir / file;
  std::optional<DirCloudRecordFile::Stored> stored;
  try {
    if (const auto text = Files::readPlain(Beneath(root_, path), kMaxRecordBytes)) {
      stored = DirCloudRecordFile::read(*text, Layout::textOfHex(file).value_or(std::string()));
    }
  } catch (const FileError&) {
    return;
  }
  if (!stored || stored->seq < DirCloudCounter::kMostCounted || stored->seq > DirCloudCounter::kLast) {
    return;
  }
  Layout::writeAtomically(root_, path,
                          DirCloudRecordFile::text(stored->record, seq, std::min(stored->created, seq), stored->origin),
                          Layout::kIncomingFile);
}

bool DirCloudStore::there() const { return DirCloudFolder::there(root_, options_.mountPoint, options_.mayFill); }

void DirCloudStore::requireRoot() const { DirCloudFolder::requireThere(root_, options_.mountPoint, options_.mayFill); }

CloudDatabaseError DirCloudStore::notThere() const { return DirCloudFolder::notThere(root_); }

template <class Call>
auto DirCloudStore::held(Call&& call) const -> decltype(call()) {
  const HeldWalks walks(root_);
  const std::optional<FolderSteps> slowed =
      options_.eachStep ? std::optional<FolderSteps>(std::in_place, options_.eachStep) : std::nullopt;
  const bool wasThere = there();
  // What a call did through a folder moved or replaced under it (a copy
  // put in its place, the folder moved away) is not in the folder: it
  // fails, and is tried again, rather than say it was done.
  const auto stood = [&] {
    if (!walks.unmoved()) {
      throw DirCloudFolder::moved(root_);
    }
  };
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      guarded(std::forward<Call>(call));
      stood();
    } else {
      auto out = guarded(std::forward<Call>(call));
      stood();
      return out;
    }
  } catch (const CloudDatabaseError&) {
    // A call of a pass that failed may have met what the pass took as
    // sound: the next call looks afresh.
    if (const auto pass = CloudPass::current()) {
      pass->forget(root_.string());
    }
    // Whatever failed once the folder had gone (a file it wrote, a zone it
    // looked for) failed because it went.
    if (wasThere && !there()) {
      throw notThere();
    }
    throw;
  }
}

void DirCloudStore::settle(const std::string* zone, bool subscriptions, std::vector<Repaired>& mended) const {
  // The folder itself is the person's: made, or refused, by accountStatus.
  requireRoot();
  settleThere(zone, subscriptions, mended);
}

void DirCloudStore::settleThere(const std::string* zone, bool subscriptions, std::vector<Repaired>& mended) const {
  // Within a pass, what a call of it found sound is taken as still so (the
  // places of the root, of the subscriptions and of each zone apart): that
  // each folder is open to the service and each own file may be read,
  // which a call that meets otherwise fails on and the next looks at again.
  // What a call mended is looked at again by the next. What stands at each
  // file the calls read is still looked at, at every call, a step each: a
  // hard link, a link, a fifo or a device put there meanwhile is set aside
  // unopened, as outside a pass.
  const bool zoned = zone != nullptr && Layout::isUsableName(*zone);
  std::vector<std::string> groups{Layout::kLockFile};
  if (subscriptions) {
    groups.emplace_back(Layout::kSubscriptionsFile);
  }
  if (zoned) {
    groups.push_back(Layout::relativeName(root_, Layout::zoneDir(root_, *zone)));
  }
  const auto pass = CloudPass::current();
  const bool sound = pass && pass->holds(root_.string(), groups);
  const std::size_t before = mended.size();
  settleEach(zone, subscriptions, !sound, mended);
  if (pass && !sound && mended.size() == before) {
    pass->remember(root_.string(), groups);
  }
}

void DirCloudStore::settleEach(const std::string* zone, bool subscriptions, bool access,
                               std::vector<Repaired>& mended) const {
  // A folder this service may not enter or read is no damage: it may hold
  // every record of a zone. The person gives access back; nothing is moved.
  const bool zoned = zone != nullptr && Layout::isUsableName(*zone);
  if (access) {
    Layout::failWhereRefused(root_, zoned ? Layout::zoneDir(root_, *zone) / Layout::kRecordsDir : root_);
  }
  const fs::path lockFile = root_ / Layout::kLockFile;
  if (const auto damage = Layout::damageAt(root_, lockFile, Layout::Entry::plain, false, access);
      damage != Layout::Damage::none) {
    if (!access) {
      // Whatever a pass meets is met as outside one, from the start.
      settleEach(zone, subscriptions, true, mended);
      return;
    }
    // No one holds a lock on what is no plain file or may not be read, so
    // it is moved without one.
    if (!Layout::setAside(root_, lockFile)) {
      Layout::failUnmended(Layout::kLockFile, damageWords(damage, Layout::Entry::plain));
    }
    mended.push_back({Layout::kLockFile, true,
                      "it " + damageWords(damage, Layout::Entry::plain) + "; it was set aside and a new lock made"});
  }
  // What each place holds when it is wrong: the place's own kind, and for
  // the counter only a file that may not be read or is a hard link (the
  // counter mends the rest itself), and at a temporary name only a folder, which no write
  // can clear (anything else there is removed by the write).
  enum class Role { own, counter, temporary };
  struct Place {
    fs::path path;
    Layout::Entry kind;
    Role role;
    const char* tail;
  };
  constexpr const char* kZoneTail = ", and the zone is made afresh when it is next readied";
  std::vector<Place> places;
  places.push_back(
      {root_ / Layout::kSeqFile, Layout::Entry::plain, Role::counter, ", and the counter is counted afresh"});
  places.push_back({root_ / (std::string(Layout::kSeqFile) + ".tmp"), Layout::Entry::plain, Role::temporary, ""});
  if (subscriptions) {
    places.push_back({root_ / Layout::kSubscriptionsFile, Layout::Entry::plain, Role::own,
                      ", and the subscriptions are saved afresh when they are next readied"});
    places.push_back(
        {root_ / (std::string(Layout::kSubscriptionsFile) + ".tmp"), Layout::Entry::plain, Role::temporary, ""});
  }
  if (zoned) {
    const fs::path dir = Layout::zoneDir(root_, *zone);
    places.push_back({root_ / Layout::kZonesDir, Layout::Entry::folder, Role::own, kZoneTail});
    places.push_back({dir, Layout::Entry::folder, Role::own, kZoneTail});
    places.push_back({dir / Layout::kRecordsDir, Layout::Entry::folder, Role::own, kZoneTail});
    places.push_back({dir / Layout::kEpochFile, Layout::Entry::plain, Role::own, kZoneTail});
    places.push_back({dir / (std::string(Layout::kEpochFile) + ".tmp"), Layout::Entry::plain, Role::temporary, ""});
    places.push_back({dir / (std::string(Layout::kDeletedLog) + ".tmp"), Layout::Entry::plain, Role::temporary, ""});
    places.push_back({dir / Layout::kRecordsDir / Layout::kIncomingFile, Layout::Entry::plain, Role::temporary, ""});
  }
  const auto damageOf = [&](const Place& place, bool opened) {
    switch (place.role) {
      case Role::temporary:
        return Layout::entryAt(root_, place.path) == Layout::Entry::folder ? Layout::Damage::wrongKind
                                                                           : Layout::Damage::none;
      case Role::counter: {
        const auto damage = Layout::damageAt(root_, place.path, place.kind, false, opened);
        return damage == Layout::Damage::unreadable || damage == Layout::Damage::hardLink ? damage
                                                                                          : Layout::Damage::none;
      }
      case Role::own:
        break;
    }
    return Layout::damageAt(root_, place.path, place.kind, true, opened);
  };
  // Within a pass only what may hold a file from outside the folder (a
  // hard link at a file that is read) is looked at again: a folder of the
  // way is walked to with no link followed, and a write clears what
  // stands at its temporary name or fails on a folder there.
  const auto looked = [&](const Place& place) {
    return access || (place.role != Role::temporary && place.kind == Layout::Entry::plain);
  };
  if (std::all_of(places.begin(), places.end(), [&](const Place& place) {
        return !looked(place) || damageOf(place, access) == Layout::Damage::none;
      })) {
    return;
  }
  if (!access) {
    settleEach(zone, subscriptions, true, mended);
    return;
  }
  // Top down, under the exclusive lock: what stood below an entry set
  // aside went with it. A zone whose folders or epoch are set aside is
  // left unmade, so the call fails with zoneNotFound, and the next
  // saveZone makes it afresh as a new incarnation (whose owner then saves
  // what the zone held again).
  const DirCloudLock lock(root_, true, waitsOf(options_));
  for (const auto& place : places) {
    const auto damage = damageOf(place, true);
    if (damage == Layout::Damage::none) {
      continue;
    }
    const std::string file = Layout::relativeName(root_, place.path);
    const std::string what = place.role == Role::temporary ? std::string("is a folder in the way of writes")
                                                           : damageWords(damage, place.kind);
    if (!Layout::setAside(root_, place.path)) {
      Layout::failUnmended(file, what);
    }
    if (place.tail == kZoneTail) {
      const fs::path epoch = place.path.parent_path() / Layout::kEpochFile;
      if (place.path.filename() == Layout::kRecordsDir && Layout::entryAt(root_, epoch) == Layout::Entry::plain) {
        Layout::setAside(root_, epoch);  // the records went: the zone is made afresh
      }
    }
    mended.push_back({file, true, "it " + what + "; it was set aside" + place.tail});
  }
}

template <class Body>
auto DirCloudStore::withCounter(std::vector<Repaired>& mended, Body&& body) const -> decltype(body(0)) {
  const DirCloudLock::Waits waits = waitsOf(options_);
  {
    const DirCloudLock lock(root_, false, waits);
    const auto reading = DirCloudCounter::read(root_);
    if (reading.fault == DirCloudCounter::Fault::none) {
      return body(reading.value);
    }
  }
  const DirCloudLock lock(root_, true, waits);
  return body(mendCounter(mended, {}));
}

CloudAccountStatus DirCloudStore::accountStatus() {
  // Its own failures name why the folder could not be made or used.
  return guarded([&] {
    DirCloudFolder::open(root_, {options_.mayMake, options_.mountPoint, options_.found, options_.mayFill});
    return CloudAccountStatus::available;
  });
}

void DirCloudStore::saveZone(const std::string& zone) {
  held([&] {
    if (!Layout::isUsableName(zone)) {
      throw CloudDatabaseError(CloudDatabaseCode::invalidArguments,
                               "a zone name must be 1 to " + std::to_string(kMaxNameBytes) + " bytes long");
    }
    accountStatus();
    std::vector<Repaired> mended;
    const Teller teller{options_.repaired, mended};
    settle(&zone, false, mended);
    // A zone that is there is left as it is without the lock: a phone that
    // readies its road while the computer holds the lock (a write on a slow
    // drive) is not told that the zone could not be made.
    if (Layout::zoneEpoch(root_, zone)) {
      return;
    }
    {
      const DirCloudLock lock(root_, true, waitsOf(options_));
      if (Layout::zoneEpoch(root_, zone)) {
        return;
      }
      // The counter is written with the first zone, so that a folder with
      // zones and no counter is always one that lost it.
      const std::uint64_t seq = mendCounter(mended, {});
      const fs::path dir = Layout::zoneDir(root_, zone);
      Layout::makeDirectory(root_, root_ / Layout::kZonesDir);
      Layout::makeDirectory(root_, dir);
      Layout::makeDirectory(root_, dir / Layout::kRecordsDir);
      Layout::writeIncarnation(root_, dir, {crypto::Random::hex(kEpochBytes), seq});
      if (DirCloudCounter::read(root_).fault == DirCloudCounter::Fault::missing) {
        DirCloudCounter::write(root_, seq);
      }
    }
  });
}

CloudQuerySubscription DirCloudStore::fetchSubscription(const std::string& id) {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  return held([&] {
    settle(nullptr, true, mended);
    for (auto& subscription : DirCloudSubscriptions::read(root_)) {
      if (subscription.id == id) {
        return std::move(subscription);
      }
    }
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
  });
}

std::vector<CloudQuerySubscription> DirCloudStore::fetchAllSubscriptions() {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  return held([&] {
    settle(nullptr, true, mended);
    return DirCloudSubscriptions::read(root_);
  });
}

void DirCloudStore::deleteSubscription(const std::string& id) {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  held([&] {
    settle(nullptr, true, mended);
    const DirCloudLock lock(root_, true, waitsOf(options_));
    auto subscriptions = DirCloudSubscriptions::read(root_);
    const auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                                    [&](const CloudQuerySubscription& s) { return s.id == id; });
    if (found == subscriptions.end()) {
      throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no subscription " + id);
    }
    subscriptions.erase(found);
    DirCloudSubscriptions::write(root_, subscriptions);
  });
}

void DirCloudStore::saveSubscription(const CloudQuerySubscription& subscription) {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  held([&] {
    if (subscription.id.empty()) {
      throw CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a subscription needs an identifier");
    }
    settle(&subscription.zone, true, mended);
    Layout::requireZone(root_, subscription.zone);
    const DirCloudLock lock(root_, true, waitsOf(options_));
    auto subscriptions = DirCloudSubscriptions::read(root_);
    for (const auto& saved : subscriptions) {
      if (saved.id != subscription.id && DirCloudSubscriptions::sameQuery(saved, subscription)) {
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
    DirCloudSubscriptions::write(root_, subscriptions);
  });
}

CloudModifyResult DirCloudStore::modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                               const std::vector<std::string>& remove) {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  return held([&] {
    settle(&zone, false, mended);
    Layout::requireZone(root_, zone);
    const fs::path dir = Layout::zoneDir(root_, zone);
    const fs::path records = dir / Layout::kRecordsDir;
    const std::string writer = origin();

    CloudModifyResult result;
    result.saved.reserve(save.size());
    std::uint64_t numbersTaken = 0;
    for (const auto& record : save) {
      result.saved.push_back(DirCloudRecordFile::refusal(record));
      numbersTaken += result.saved.back() ? 0 : 1;
    }

    const DirCloudLock lock(root_, true, waitsOf(options_));
    std::uint64_t seq = mendCounter(mended, {dir});
    // Walk the call through once to learn which deletions find a record (one
    // saved earlier in this same call included), so the counter is written
    // once, before anything that takes its numbers.
    std::set<std::string> live;
    for (const auto& name : remove) {
      if (Layout::isUsableName(name) &&
          Layout::entryAt(root_, records / Layout::hexOf(name)) != Layout::Entry::missing) {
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
    if (numbersTaken == 0) {
      result.deleted.assign(remove.size(), std::nullopt);
      return result;
    }
    if (!DirCloudCounter::hasRoom(seq, numbersTaken)) {
      failAtEnd();
    }
    if (std::count(present.begin(), present.end(), true) > 0) {
      // A log planted where the deletions go is mended before they are written.
      const std::lock_guard hold(memory_->mutex);
      DirCloudDeletions& deletions = memory_->zones[dir].deletions;
      if (const auto fault = deletions.read(dir, seq, Layout::requireZone(root_, zone));
          fault != DirCloudDeletions::Fault::none) {
        if (auto done = DirCloudDeletions::mend(root_, dir, seq, fault)) {
          mended.push_back(std::move(*done));
          deletions.rewritten();
        }
      }
    }
    DirCloudCounter::write(root_, seq + numbersTaken);
    // The zone's mark, before anything takes the numbers: read again under
    // the lock, since mending the counter may have made a new incarnation.
    Layout::Incarnation incarnation{Layout::requireZone(root_, zone), 0};
    incarnation.mark = seq + numbersTaken;
    Layout::writeIncarnation(root_, dir, incarnation);

    for (std::size_t i = 0; i < save.size(); ++i) {
      if (result.saved[i]) {
        continue;
      }
      const auto& record = save[i];
      const fs::path file = records / Layout::hexOf(record.name);
      ++seq;
      std::uint64_t created = seq;
      try {
        if (const auto text = Files::readPlain(Beneath(root_, file), kMaxRecordBytes)) {
          if (const auto old = DirCloudRecordFile::outline(*text, record.name)) {
            created = old->created;
          }
        }
      } catch (const FileError&) {
        // Whatever stood there is replaced; the name is made anew.
      }
      // A longest name leaves no room for a suffix, so records go through a
      // temporary file of their own, whose name no hex name can take.
      Layout::writeAtomically(root_, file, DirCloudRecordFile::text(record, seq, created, writer),
                              Layout::kIncomingFile);
    }
    bool logged = false;
    for (std::size_t i = 0; i < remove.size(); ++i) {
      result.deleted.push_back(std::nullopt);
      if (!present[i]) {
        continue;
      }
      const std::string hex = Layout::hexOf(remove[i]);
      const fs::path file = records / hex;
      ++seq;
      DirCloudDeletions::append(dir, seq, hex);
      logged = true;
      if (const int error = Files::removeFile(Beneath(root_, file)); error != 0 && error != ENOENT) {
        Layout::failIo("delete", file, error);
      }
    }
    if (logged && DirCloudDeletions::compact(dir, seq)) {
      const std::lock_guard hold(memory_->mutex);
      memory_->zones[dir].deletions.rewritten();
    }
    return result;
  });
}

void DirCloudStore::mayWrite(const std::string& zone) {
  held([&] {
    requireRoot();
    const auto refuses = [](int error, bool replaced) {
      // A file replaced by a rename needs no write permission of its own.
      return error == EPERM || error == EROFS || (error == EACCES && !replaced);
    };
    if (const int error = Files::mayWrite(root_); refuses(error, false)) {
      Layout::failIo("write", root_, error);
    }
    const fs::path dir = Layout::zoneDir(root_, zone);
    // The zone's own folder is written into only to make or compact the
    // log, so a write may well work while it refuses.
    const std::pair<fs::path, bool> places[] = {
        {root_ / Layout::kSeqFile, true}, {dir / Layout::kRecordsDir, false}, {dir / Layout::kDeletedLog, false}};
    for (const auto& [path, replaced] : places) {
      if (const int error = Files::mayWrite(Beneath(root_, path)); refuses(error, replaced)) {
        Layout::failIo("write", path, error);
      }
    }
  });
}

CloudDatabaseRecord DirCloudStore::fetchRecord(const std::string& zone, const std::string& name) {
  std::vector<Repaired> mended;
  const Teller teller{options_.repaired, mended};
  return held([&] {
    settle(&zone, false, mended);
    Layout::requireZone(root_, zone);
    if (Layout::isUsableName(name)) {
      try {
        const fs::path file = Layout::zoneDir(root_, zone) / Layout::kRecordsDir / Layout::hexOf(name);
        if (const auto text = Files::readPlain(Beneath(root_, file), kMaxRecordBytes)) {
          if (auto stored = DirCloudRecordFile::read(*text, name)) {
            return std::move(stored->record);
          }
        }
      } catch (const FileError&) {
        // No record there: what stands in its place is set aside by a fetch.
      }
    }
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "there is no record " + name);
  });
}

void DirCloudStore::fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                                     const CloudZoneChangesCallbacks& callbacks) {
  std::vector<DirCloudPage::Change> page;
  CloudChangeToken next;
  bool more = false;
  std::vector<Skipped> skipped;
  std::vector<Repaired> mended;
  fs::path dir;
  // The records folder as the call held it, for reading the page's records
  // after the lock: one walk for the page, not one a record.
  Fd records(-1);
  try {
    held([&] {
      settle(&zone, false, mended);
      next.epoch = Layout::requireZone(root_, zone);
      dir = Layout::zoneDir(root_, zone);
      const DirCloudLock::Waits waits = waitsOf(options_);
      struct stat log {};
      if (Files::statOf(Beneath(root_, dir / Layout::kDeletedLog), log) == 0 &&
          static_cast<std::uint64_t>(log.st_size) > kDeletionLogBytes) {
        // Grown past its bound some other way than through this store's
        // writes (which compact it as they go): compacted before it is read.
        const DirCloudLock lock(root_, true, waits);
        if (DirCloudDeletions::compact(dir, mendCounter(mended, {dir}))) {
          const std::lock_guard hold(memory_->mutex);
          memory_->zones[dir].deletions.rewritten();
        }
      }
      std::vector<DirCloudRecords::Left> left;
      for (int attempt = 0; attempt < 2; ++attempt) {
        const bool exclusive = attempt > 0;
        const DirCloudLock lock(root_, exclusive, waits);
        std::uint64_t current = 0;
        DirCloudCounter::Reading reading;
        if (exclusive) {
          current = mendCounter(mended, {dir});
        } else {
          reading = DirCloudCounter::read(root_);
          if (reading.fault != DirCloudCounter::Fault::none) {
            continue;
          }
          current = reading.value;
        }
        const std::int64_t nowNs = clockOf(options_).nowMillis() * 1000000;
        if (!DirCloudCounter::hasRoom(current, 1)) {
          failAtEnd();  // nothing could be answered or deleted
        }
        // Read again once the counter is settled: mending it may have
        // started a new incarnation, which no older token may pass.
        const Layout::Incarnation incarnation = Layout::requireIncarnation(root_, zone);
        next.epoch = incarnation.epoch;
        if (countable(incarnation.mark) > current && !exclusive &&
            !comingIn(root_, dir, Layout::kEpochFile, countable(incarnation.mark), reading, nowNs)) {
          continue;  // the counter went back (restored with the log, say): counted afresh
        }
        const std::int64_t now = clockOf(options_).nowMillis();
        const std::lock_guard hold(memory_->mutex);
        ZoneMemory& memory = memory_->zones[dir];
        auto fault = memory.deletions.read(dir, current, next.epoch);
        if (fault != DirCloudDeletions::Fault::none) {
          if (!exclusive) {
            continue;
          }
          if (fault == DirCloudDeletions::Fault::wentBack) {
            // Deletions its readers read in it are gone from it, as a counter
            // gone back loses numbers: a new incarnation, so that every older
            // token expires once and its reader fetches the zone afresh.
            next.epoch = crypto::Random::hex(kEpochBytes);
            Layout::writeIncarnation(root_, dir, {next.epoch, incarnation.mark});
            memory.deletions.wentBackMended();
            mended.push_back({Layout::relativeName(root_, dir / Layout::kDeletedLog), false, kLogWentBack});
          } else if (auto done = DirCloudDeletions::mend(root_, dir, current, fault)) {
            mended.push_back(std::move(*done));
            memory.deletions.rewritten();
          }
          if (memory.deletions.read(dir, current, next.epoch) != DirCloudDeletions::Fault::none) {
            throw CloudDatabaseError(CloudDatabaseCode::internalError,
                                     "the cloud folder's deletion log could not be mended");
          }
        }
        // The numbers a token may pass unfound: past the token, or, from the
        // beginning, the last ones the counter gave (a fetch from the
        // beginning follows a new incarnation, when a record may still be
        // on its way).
        const std::uint64_t above = since ? since->seq : current - std::min<std::uint64_t>(current, kMostAwaited);
        auto look = memory.records.look(dir, current, options_.wanted, now, false, above);
        if (look.past != 0 && !exclusive && onItsWay(look, reading, nowNs) == 0) {
          continue;  // the counter went back: counted afresh under the exclusive lock, a new incarnation
        }
        // Records on their way are left out until the counter comes, and
        // no token passes them.
        const std::uint64_t horizon = memory.deletions.horizon();
        if (since && (since->epoch != next.epoch || since->seq > current || since->seq < horizon)) {
          throw CloudDatabaseError(CloudDatabaseCode::changeTokenExpired, "the change token has expired");
        }
        left = std::move(look.left);
        // Records that landed with a number a token was handed past come
        // first; the rest of the page is cut as ever.
        std::vector<DirCloudPage::Change> late =
            memory.late(next.epoch, look.records, since ? std::optional(since->seq) : std::nullopt, now);
        std::set<std::uint64_t> found(look.numbers.begin(), look.numbers.end());
        auto cut = DirCloudPage::cut(std::move(look.records), memory.deletions.list(), since ? since->seq : 0, current,
                                     horizon, kChangesPerFetch);
        page = std::move(cut.changes);
        more = cut.more;
        next.seq = cut.next;
        if (!more) {
          // A whole page hands out the zone's own highest number, not the
          // counter's: a write to this zone is numbered past it even when
          // a sync program restored an older counter and other zones'
          // logs, which a write to this zone does not look at.
          std::uint64_t own = std::max(incarnation.mark, std::max(look.highest, horizon));
          for (const auto& deletion : memory.deletions.list()) {
            own = std::max(own, deletion.seq);
          }
          next.seq = std::min(current, own);
        }
        for (const auto& deletion : memory.deletions.list()) {
          found.insert(deletion.seq);
        }
        memory.await(above, next.seq, found, now);
        page.insert(page.begin(), late.begin(), late.end());
        break;
      }
      if (std::any_of(page.begin(), page.end(), [](const auto& change) { return change.isRecord; })) {
        // Any name in the folder reaches it through what the call holds.
        const Beneath inside(root_, dir / Layout::kRecordsDir / Layout::kIncomingFile);
        if (inside.error() == 0) {
          records = Fd(::fcntl(inside.folder(), F_DUPFD_CLOEXEC, 0));
        }
      }
      if (left.empty()) {
        return;
      }
      // Set aside under the exclusive lock; a held lock leaves them for the
      // next fetch.
      try {
        const DirCloudLock lock(root_, true, waits);
        const std::lock_guard hold(memory_->mutex);
        skipped = memory_->zones[dir].records.setAside(dir, zone, left);
      } catch (const CloudDatabaseError&) {
        skipped.clear();
      }
    });
  } catch (const CloudDatabaseError& error) {
    tell(options_.repaired, mended);
    if (callbacks.zoneFailed) {
      callbacks.zoneFailed(error);
    }
    return;
  }
  tell(options_.repaired, mended);
  if (options_.skipped && !skipped.empty()) {
    try {
      options_.skipped(skipped);
    } catch (...) {
      // What was set aside stays so.
    }
  }
  // Each record is read as it is reported, so a page holds no more than
  // one record at a time. One replaced or gone since the look is left to
  // the fetch that reports its new number, or its deletion.
  for (const auto& change : page) {
    if (!change.isRecord) {
      if (callbacks.recordDeleted) {
        callbacks.recordDeleted(change.name);
      }
      continue;
    }
    std::optional<DirCloudRecordFile::Stored> stored;
    try {
      const fs::path file = dir / Layout::kRecordsDir / change.file;
      const Beneath place = records.get() >= 0 ? Beneath(records.get(), change.file, file) : Beneath(root_, file);
      if (const auto text = Files::readPlain(place, kMaxRecordBytes)) {
        stored = DirCloudRecordFile::read(*text, Layout::textOfHex(change.file).value_or(std::string()));
      }
    } catch (...) {
      stored.reset();
    }
    if (stored && stored->seq == change.seq && callbacks.recordChanged) {
      callbacks.recordChanged(stored->record);
    }
  }
  if (callbacks.zoneFetched) {
    callbacks.zoneFetched(next, more);
  }
}

std::uint64_t DirCloudStore::currentSequence() const {
  std::vector<Repaired> mended;
  const auto value = held([&] {
    if (!there()) {
      return std::uint64_t{0};
    }
    settleThere(nullptr, false, mended);
    return withCounter(mended, [](std::uint64_t current) { return current; });
  });
  tell(options_.repaired, mended);
  return value;
}

std::unique_ptr<CloudPass> DirCloudStore::beginPass() { return std::make_unique<CloudPass>(); }

DirCloudStore DirCloudStore::apart() const { return DirCloudStore(root_, options_); }

std::uint64_t DirCloudStore::watchFrom() const { return pushesAfter(kLastNumber).next; }

DirCloudStore::Pushes DirCloudStore::pushesAfter(std::uint64_t after) const {
  std::vector<Repaired> mended;
  auto out = held([&]() -> Pushes {
    if (!there()) {
      return {{}, after, true, {}};
    }
    settleThere(nullptr, true, mended);
    bool back = false;
    std::vector<fs::path> looked;  // the zones' folders the watch looked at
    auto found = withCounter(mended, [&](std::uint64_t current) -> Pushes {
      // Looked at even when the counter has not passed `after`: one counted
      // afresh below it hands out numbers the last look had already seen,
      // and only the records' files tell which writes those are. From
      // kLastNumber (watchFrom) the look only learns the folder.
      const std::string me = origin();
      const auto subscriptions = DirCloudSubscriptions::read(root_);
      std::set<std::string> zones;
      for (const auto& subscription : subscriptions) {
        zones.insert(subscription.zone);
      }
      std::vector<std::pair<std::uint64_t, CloudPush>> fired;
      // When the counter was written, to tell a counter on its way.
      const DirCloudCounter::Reading counter{current, DirCloudCounter::Fault::none,
                                             DirCloudCounter::read(root_).written};
      // The numbers past `after` found: records, wanted or not, and deletions.
      const bool counting = after != kLastNumber && current > after && current - after <= kMostAwaited;
      std::set<std::uint64_t> numbers;
      for (const auto& zone : zones) {
        const auto epoch = Layout::zoneEpoch(root_, zone);
        if (!epoch) {
          continue;
        }
        const fs::path dir = Layout::zoneDir(root_, zone);
        looked.push_back(dir);
        std::vector<DirCloudRecords::Listed> listed;
        {
          const std::int64_t now = clockOf(options_).nowMillis();
          const std::lock_guard hold(memory_->mutex);
          ZoneMemory& memory = memory_->zones[dir];
          auto look = memory.records.look(dir, current, options_.wanted, now, false,
                                          counting ? after : DirCloudRecords::kNoNumbers);
          listed = std::move(look.records);
          back = back || (look.past != 0 && onItsWay(look, counter, now * 1000000) == 0);
          if (counting) {
            numbers.insert(look.numbers.begin(), look.numbers.end());
            try {
              if (memory.deletions.read(dir, current, *epoch) == DirCloudDeletions::Fault::none) {
                for (const auto& deletion : memory.deletions.list()) {
                  numbers.insert(deletion.seq);
                }
              }
            } catch (const CloudDatabaseError&) {
              // Not read this time: its numbers are looked for again.
            }
          }
        }
        back = back || DirCloudDeletions::last(dir, DirCloudCounter::kMostCounted).seq > current;
        for (const auto& record : listed) {
          // Past `after`, a write since the last look. At or below it, a
          // file new or changed since the last look was numbered again
          // after the counter went back (every write since the last look
          // is numbered past it otherwise); one that is the same file is
          // a write looked at before.
          const bool past = record.seq > after;
          const bool again = !past && record.fresh && after != kLastNumber;
          if (!record.wanted || (!past && !again)) {
            continue;
          }
          // Only what is new since the last look is read again, and only its outline.
          std::optional<DirCloudRecordFile::Stored> stored;
          try {
            if (const auto text =
                    Files::readPlain(Beneath(root_, dir / Layout::kRecordsDir / record.file), kMaxRecordBytes)) {
              stored = DirCloudRecordFile::outline(*text, Layout::textOfHex(record.file).value_or(std::string()));
            }
          } catch (const FileError&) {
            continue;
          }
          if (!stored || stored->seq != record.seq || stored->origin == me) {
            continue;
          }
          // Between two looks a record may have been both made and replaced.
          // Numbered again, its numbers no longer tell whether it was made
          // since the last look; its name does.
          const bool created = past ? stored->created > after : record.added;
          const bool replaced = stored->seq > stored->created;
          for (const auto& subscription : subscriptions) {
            const bool fires = (created && subscription.firesOnCreate) || (replaced && subscription.firesOnUpdate);
            if (subscription.zone == zone && fires && DirCloudSubscriptions::holds(subscription, stored->record)) {
              fired.push_back({stored->seq, {subscription.id, stored->record.name}});
            }
          }
        }
      }
      std::stable_sort(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<CloudPush> pushes;
      pushes.reserve(fired.size());
      for (auto& [seq, push] : fired) {
        pushes.push_back(std::move(push));
      }
      bool whole = true;
      for (std::uint64_t number = after + 1; counting && whole && number <= current; ++number) {
        whole = numbers.count(number) != 0;
      }
      std::vector<fs::path> records;
      for (const auto& dir : looked) {
        records.push_back(dir / Layout::kRecordsDir);
      }
      return {std::move(pushes), current, whole, std::move(records)};
    });
    if (back) {
      // A record or deletion numbered past the counter: it went back, and is counted
      // afresh now, before a writer numbers anything again. The watch goes
      // on from the counter it read, so the records past it push (again).
      try {
        const DirCloudLock lock(root_, true, waitsOf(options_));
        mendCounter(mended, looked);
      } catch (const CloudDatabaseError&) {
        // Held or failing: the next writer or fetch counts it afresh.
      }
    }
    return found;
  });
  tell(options_.repaired, mended);
  return out;
}

}  // namespace vellacort::platform
