#include "platform/DirCloudRecords.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "platform/DirCloudCounter.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudRecordFile.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform {

namespace {

namespace fs = std::filesystem;
using Kind = DirCloudRecords::Kind;

Kind kindOf(const FileError& error) {
  if (error.error() == EMLINK) {
    return Kind::hardLink;
  }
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

std::string sentenceOf(Kind kind) {
  switch (kind) {
    case Kind::notAFile:
      return "it is not a plain file";
    case Kind::hardLink:
      return "it is a hard link to another file";
    case Kind::tooLarge:
      return "it is larger than any record (" + std::to_string(DirCloudLimits::kMaxRecordBytes) + " bytes)";
    case Kind::damaged:
      return "it is not a record this store can read";
    case Kind::ahead:
      return "it is numbered past any number the folder's counter hands out";
  }
  return "it is not a record";
}

// settled tells whether every change to a folder after `nowMillis` shows
// in its stamp: its times are far enough behind that no later change can
// be stamped with them again.
bool settled(const struct stat& info, std::int64_t nowMillis) {
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  constexpr long kMilli = 1000000;
  const bool coarse = info.st_mtim.tv_nsec % kMilli == 0 && info.st_ctim.tv_nsec % kMilli == 0;
  const std::int64_t latest = std::max(ns(info.st_mtim), ns(info.st_ctim));
  const std::int64_t margin = coarse ? DirCloudRecords::kCoarseSettledNs : DirCloudRecords::kSettledNs;
  return latest <= std::numeric_limits<std::int64_t>::max() - margin && nowMillis > (latest + margin) / kMilli;
}

// stillWritten tells whether a file was written so lately that a writer may
// still be at it: its content's time, which each piece written moves (a
// file copied with its old times kept is judged at once).
bool stillWritten(const DirCloudRecords::Stamp& stamp, std::int64_t nowNs) {
  return nowNs - stamp.modified < DirCloudRecords::kWritingNs;
}

}  // namespace

DirCloudRecords::Stamp DirCloudRecords::Stamp::of(const struct stat& info) {
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return {info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

std::size_t DirCloudRecords::NameHash::operator()(std::string_view name) const {
  return std::hash<std::string_view>{}(name);
}

DirCloudRecords::Look DirCloudRecords::look(const fs::path& zone, std::uint64_t current, const Wanted& wanted,
                                            std::int64_t nowMillis, bool everyFile, std::uint64_t above) {
  Look out;
  folder_.reset();  // trusted again only once this look is whole
  stamped_.clear();
  const fs::path folder = zone / DirCloudLayout::kRecordsDir;
  const int fd = Files::openFolder(Beneath(DirCloudLayout::rootOfZone(zone), folder));
  if (fd < 0) {
    // A link or a file where a folder belongs holds no records of this
    // store's, and is never followed; it is set aside when the zone is used.
    const int error = errno;
    if (error == ENOENT || error == ELOOP || error == ENOTDIR) {
      entries_.clear();
      return out;
    }
    if (error == EACCES || error == EPERM) {
      DirCloudLayout::failWhereRefused(DirCloudLayout::rootOfZone(zone), folder);
    }
    DirCloudLayout::failIo("read", folder, error);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    DirCloudLayout::failIo("read", folder, error);
  }
  // The folder's stamp is taken before it is listed: a change during the
  // listing, seen or not, moves it past this one.
  struct stat folderInfo {};
  if (::fstat(::dirfd(listing.get()), &folderInfo) != 0) {
    DirCloudLayout::failIo("read", folder, errno);
  }
  std::uint64_t numbered = 0;
  std::vector<std::string> stamped;
  const auto counts = [&](const Entry& entry) {
    if (entry.summary && entry.summary->seq <= DirCloudCounter::kLast) {
      numbered = std::max(numbered, entry.summary->seq);
    }
  };
  const auto gather = [&](std::uint64_t seq) {
    if (seq > above && seq <= current) {
      out.numbers.push_back(seq);
    }
  };
  const std::int64_t nowNs = nowMillis * 1000000;
  ++generation_;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (item == nullptr) {
      if (errno != 0) {
        DirCloudLayout::failIo("read", folder, errno);
      }
      break;
    }
    const std::string_view hex(item->d_name);
    auto known = entries_.find(hex);
    // An entry judged a record of no concern, or given to be set aside,
    // that still names the same file, is passed over unread and unstamped:
    // what another pair keeps in the folder costs a name in the listing.
    // A file put in its place by rename is another inode.
    if (known != entries_.end() && !everyFile && known->second.quiet(current) && item->d_ino != 0 &&
        item->d_ino == known->second.stamp.inode) {
      known->second.seen = generation_;
      if (known->second.summary) {
        out.highest = std::max(out.highest, known->second.summary->seq);
        gather(known->second.summary->seq);
      }
      counts(known->second);
      continue;
    }
    std::optional<std::string> name;
    if (known == entries_.end()) {
      name = DirCloudLayout::textOfHex(hex);
      if (!name) {
        continue;  // a temporary file of a write in progress, an entry set aside
      }
    }
    struct stat info {};
    if (::fstatat(::dirfd(listing.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since the listing
    }
    const Stamp stamp = Stamp::of(info);
    // A record written in pieces was no record at the last look: whole
    // now, it is one added since, as one renamed in whole would be.
    const bool added = known == entries_.end() || !known->second.summary;
    const bool fresh = known == entries_.end() || !(known->second.stamp == stamp);
    if (fresh) {
      Entry entry{stamp, std::nullopt, Kind::damaged, false, 0};
      if (!S_ISREG(info.st_mode)) {
        entry.fault = Kind::notAFile;
      } else if (info.st_nlink > 1) {
        entry.fault = Kind::hardLink;  // another name of it may lie outside the folder
      } else if (static_cast<std::uint64_t>(stamp.size) > DirCloudLimits::kMaxRecordBytes) {
        entry.fault = Kind::tooLarge;
      } else {
        if (!name) {
          name = DirCloudLayout::textOfHex(hex);
        }
        try {
          const auto text = Files::readPlain(Beneath(::dirfd(listing.get()), item->d_name, folder / item->d_name),
                                             DirCloudLimits::kMaxRecordBytes);
          if (!text) {
            continue;  // gone since the listing
          }
          if (const auto outline = DirCloudRecordFile::outline(*text, name.value_or(std::string()))) {
            entry.summary = Summary{outline->seq, outline->created, !wanted || wanted(outline->record)};
          }
        } catch (const FileError& error) {
          entry.fault = kindOf(error);
        }
      }
      if (known == entries_.end()) {
        known = entries_.emplace(std::string(hex), std::move(entry)).first;
      } else {
        known->second = std::move(entry);
      }
    }
    Entry& entry = known->second;
    entry.seen = generation_;
    counts(entry);
    if (!entry.given && (!entry.summary || entry.summary->wanted)) {
      stamped.emplace_back(hex);
    }
    if (entry.summary && entry.summary->seq > current) {
      if (entry.summary->seq <= DirCloudCounter::kLast) {
        // Writers number the counter before the records that take its
        // numbers, so the counter went back; the record is kept as it is
        // for the look after the folder is counted afresh.
        out.past = std::max(out.past, entry.summary->seq);
        out.beyond.emplace_back(hex);
        out.ahead.push_back({entry.summary->seq, entry.stamp.modified});
        continue;
      }
      entry.summary.reset();
      entry.fault = Kind::ahead;
    }
    if (entry.summary) {
      out.highest = std::max(out.highest, entry.summary->seq);
      gather(entry.summary->seq);
      if (entry.summary->wanted) {
        out.records.push_back({std::string(hex), entry.summary->seq, entry.summary->created, true, fresh, added});
      }
    } else if (!entry.given && !(entry.fault == Kind::damaged && stillWritten(entry.stamp, nowNs))) {
      out.left.push_back({std::string(hex), entry.stamp, entry.fault});
    }
  }
  std::erase_if(entries_, [&](const auto& item) { return item.second.seen != generation_; });
  if (settled(folderInfo, nowMillis)) {
    folder_ = Stamp::of(folderInfo);
  }
  numbered_ = numbered;
  stamped_ = std::move(stamped);
  return out;
}

std::uint64_t DirCloudRecords::past(const fs::path& zone, std::uint64_t current, const Wanted& wanted,
                                    std::int64_t nowMillis) {
  if (folder_) {
    const Fd fd(Files::openFolder(Beneath(DirCloudLayout::rootOfZone(zone), zone / DirCloudLayout::kRecordsDir)));
    struct stat info {};
    bool same = fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && Stamp::of(info) == *folder_;
    for (std::size_t i = 0; same && i < stamped_.size(); ++i) {
      const auto known = entries_.find(stamped_[i]);
      same = known != entries_.end() && ::fstatat(fd.get(), stamped_[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             Stamp::of(info) == known->second.stamp;
    }
    if (same) {
      // No name came, went or was renamed over, and no file the look
      // stamps changed: the numbers it met are the folder's.
      return numbered_ > current ? numbered_ : 0;
    }
  }
  return look(zone, current, wanted, nowMillis).past;
}

std::vector<DirCloudSkipped> DirCloudRecords::setAside(const fs::path& zone, const std::string& zoneName,
                                                       const std::vector<Left>& left) {
  std::vector<DirCloudSkipped> out;
  for (const auto& judged : left) {
    const auto known = entries_.find(judged.file);
    if (known == entries_.end() || known->second.given || !(known->second.stamp == judged.stamp)) {
      continue;
    }
    known->second.given = true;
    const fs::path file = zone / DirCloudLayout::kRecordsDir / judged.file;
    struct stat info {};
    const fs::path root = DirCloudLayout::rootOfZone(zone);
    const bool same = Files::statOf(Beneath(root, file), info) == 0 && Stamp::of(info) == judged.stamp;
    const bool moved = same && DirCloudLayout::setAside(root, file);
    if (moved) {
      entries_.erase(known);
    }
    out.push_back({judged.kind, zoneName, judged.file, moved, sentenceOf(judged.kind)});
  }
  return out;
}

}  // namespace vellacort::platform
