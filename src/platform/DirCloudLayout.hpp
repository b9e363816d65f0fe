#pragma once
// DirCloudLayout is what every part of the directory cloud (DirCloudStore)
// shares about the folder: the names of its files and folders, how record
// and zone names are spelled in file names (lower-case hex, so no name can
// reach a path outside the folder), the "~" that marks an entry set aside,
// and the file steps worded as the cloud's own failures
// (CloudDatabaseError). Pure functions and constants; callable from any
// thread. The folder's parts (DirCloudLock, DirCloudRecordFile,
// DirCloudRecords, DirCloudDeletions, DirCloudCounter, DirCloudFolder,
// DirCloudSubscriptions, DirCloudPushes) use it; nothing outside the directory cloud does.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::platform::DirCloudLayout {

inline constexpr const char* kLockFile = "lock";
inline constexpr const char* kSeqFile = "seq";
inline constexpr const char* kSubscriptionsFile = "subscriptions.json";
inline constexpr const char* kZonesDir = "zones";
inline constexpr const char* kEpochFile = "epoch";
inline constexpr const char* kRecordsDir = "records";
inline constexpr const char* kDeletedLog = "deleted.log";
// kIncomingFile is the temporary file of a record's write: no hex name
// takes it, so even a longest record name needs no suffix of its own.
inline constexpr const char* kIncomingFile = ".incoming";
// kAsideSuffix marks an entry set aside: one byte, so even a longest hex
// name (254 bytes) still fits in a file name with it, and never hex.
inline constexpr const char* kAsideSuffix = "~";
// kSmallFileBytes bounds the folder's own small files (the counter, an
// epoch, the subscriptions), which are never near it.
inline constexpr std::size_t kSmallFileBytes = std::size_t{1} << 20;

// hexOf spells a name as it is written in file names.
std::string hexOf(std::string_view text);
// textOfHex reads a file name back into the name it encodes, or gives
// nothing for any other file (temporary files and entries set aside among
// them). Names are written in lower case only, so a file spelled with A-F
// is some other file, and two spellings never name one record.
std::optional<std::string> textOfHex(std::string_view hex);
bool isUsableName(std::string_view name);

std::filesystem::path zoneDir(const std::filesystem::path& root, const std::string& zone);
// rootOfZone is the folder's root, from a zone's folder (zoneDir).
std::filesystem::path rootOfZone(const std::filesystem::path& zone);
// Incarnation is what a zone's epoch file holds: its first line names the
// zone's incarnation (a new text is a new one, whose change tokens are not
// the old ones'), and its second the zone's mark, the highest number a
// write to the zone took. The mark is rewritten with every write, beside
// the counter: a sync program that restores an older counter and an older
// deletion log leaves it, so the numbers of the zone's last deletions are
// never handed out again unseen. 0 when there is none (a file written
// before marks were kept, or holding no number).
struct Incarnation {
  std::string epoch;
  std::uint64_t mark = 0;
};
// zoneIncarnation is the epoch file of the zone whose folder is `zone`
// (zoneDir), or nothing before the zone is made.
std::optional<Incarnation> zoneIncarnation(const std::filesystem::path& root, const std::filesystem::path& zone);
// writeIncarnation replaces the epoch file of the zone whose folder is
// `zone` (not yet durable without `durable`: see writeAtomically).
void writeIncarnation(const std::filesystem::path& root, const std::filesystem::path& zone,
                      const Incarnation& incarnation, bool durable = true);
// requireIncarnation is zoneIncarnation of the zone named `zone`, failing
// with zoneNotFound before the zone is made.
Incarnation requireIncarnation(const std::filesystem::path& root, const std::string& zone);
// zoneEpoch is the zone's incarnation, or nothing before the zone is made.
std::optional<std::string> zoneEpoch(const std::filesystem::path& root, const std::string& zone);
// requireZone is zoneEpoch, failing with zoneNotFound before the zone is made.
std::string requireZone(const std::filesystem::path& root, const std::string& zone);

// Every step below follows no link anywhere below `root` (Files'
// Beneath): `path` is a place lexically below `root`, and a link on the
// way to it fails the step as ELOOP would, so nothing outside the
// folder is ever read, written, moved or removed.

// failIo fails with internalError, naming the step and the file.
[[noreturn]] void failIo(const char* doing, const std::filesystem::path& path, int err);
// failUnmended fails with damaged on damage the store could not move out
// of the way: the sentence names the file (`file`, the folder's own name
// for it) and what is wrong with it (`what`, after "it"), so the person
// can clear it by hand. It stays short enough to be shown whole.
[[noreturn]] void failUnmended(const std::string& file, const std::string& what);
// failWhereRefused fails with damaged when a folder from `root` down to
// `path` (itself included, when it is a folder) may not be entered or read
// by this service: the sentence names that folder and asks for the
// service's user to be given access to it again. A folder that holds
// records is never called damage, set aside or to be removed for it.
// Returns when every folder there may be used (or is not there, or is no
// folder: what stands there is judged by its own name).
void failWhereRefused(const std::filesystem::path& root, const std::filesystem::path& path);
// readFile gives the whole file, or nothing when it does not exist. Only a
// plain file of at most `limit` bytes is read (Files::readPlain).
std::optional<std::string> readFile(const std::filesystem::path& root, const std::filesystem::path& path,
                                    std::size_t limit = kSmallFileBytes);
// writeAtomically replaces `path` whole through the temporary `temporary`
// beside it (by default "<name>.tmp"). Every write happens under the
// exclusive lock, so one temporary name per folder is enough. Without
// `durable` the caller syncs the folder's file system itself (syncFolder).
void writeAtomically(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view data,
                     const std::string& temporary = {}, bool durable = true);
// syncFolder makes every write to the folder's file system so far durable
// at once (after many writes that were not).
void syncFolder(const std::filesystem::path& root);
// appendLine adds one line to a log, synced, first ending a torn last line
// so that the new line stands on its own; a link in the log's place is refused.
void appendLine(const std::filesystem::path& root, const std::filesystem::path& path, const std::string& line);
void makeDirectory(const std::filesystem::path& root, const std::filesystem::path& path);
// zoneFolders gives the zones' folders: the entries of "zones" that are
// folders of their own (a link there is no zone), none when "zones" is
// missing or no folder.
std::vector<std::filesystem::path> zoneFolders(const std::filesystem::path& root);
// setAside renames `path` to a name of its own that nothing stands at:
// its name and "~", else "~2", "~3"... and at last a random suffix, cut
// from the name's end where a file name would be too long. What an
// earlier set-aside left is never replaced. False when it could not be moved.
bool setAside(const std::filesystem::path& root, const std::filesystem::path& path);
// Entry is what stands at a path, a link never followed.
enum class Entry { missing, folder, plain, other };
Entry entryAt(const std::filesystem::path& root, const std::filesystem::path& path);
// Damage is what makes an entry at one of the folder's own names unusable.
enum class Damage {
  none,
  wrongKind,   // not of the kind that belongs there (a link is of none)
  tooLarge,    // a plain file past kSmallFileBytes
  unreadable,  // a plain file the service may not read
  hardLink,    // a plain file with other names, one of which may lie outside the folder
};
// damageAt judges what stands at one of the folder's own names, where a
// `kind` belongs; `small` when it is one of the small files, which are
// read whole. Nothing there is no damage, nor a place the service may not
// reach (failWhereRefused names the folder that refuses it). What stands
// there is only looked at, never opened unless it is a plain file, and
// then only when `opened` (whether the service may read it is then not
// judged: a look of one step instead of four).
Damage damageAt(const std::filesystem::path& root, const std::filesystem::path& path, Entry kind, bool small,
                bool opened = true);
// relativeName is `path` as the folder's own name for it ("seq",
// "zones/<hex zone>/deleted.log"), for what the store tells its owner.
std::string relativeName(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vellacort::platform::DirCloudLayout
