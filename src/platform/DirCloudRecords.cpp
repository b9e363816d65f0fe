#include "platform/DirCloudRecords.hpp"

#include <set>
#include <utility>

#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudRecordFile.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform {

namespace {

namespace fs = std::filesystem;
using Kind = DirCloudRecords::Kind;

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

std::string sentenceOf(Kind kind) {
  switch (kind) {
    case Kind::notAFile:
      return "it is not a plain file";
    case Kind::tooLarge:
      return "it is larger than any record (" + std::to_string(DirCloudLimits::kMaxRecordBytes) + " bytes)";
    case Kind::damaged:
      return "it is not a record this store can read";
    case Kind::ahead:
      return "it is numbered past the folder's counter";
  }
  return "it is not a record";
}

}  // namespace

DirCloudRecords::Stamp DirCloudRecords::Stamp::of(const struct stat& info) {
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return {info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

DirCloudRecords::Look DirCloudRecords::look(const fs::path& zone, std::uint64_t current, const Wanted& wanted) {
  Look out;
  std::set<std::string> present;
  for (const auto& file : DirCloudLayout::listDirectory(zone / DirCloudLayout::kRecordsDir)) {
    std::string hex = file.filename().string();
    auto name = DirCloudLayout::textOfHex(hex);
    if (!name) {
      continue;  // a temporary file of a write in progress, an entry set aside
    }
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      continue;  // gone since the listing
    }
    const Stamp stamp = Stamp::of(info);
    auto known = entries_.find(hex);
    const bool added = known == entries_.end();
    const bool fresh = added || !(known->second.stamp == stamp);
    if (fresh) {
      Entry entry{stamp, std::nullopt, Kind::damaged, false};
      if (!S_ISREG(info.st_mode)) {
        entry.fault = Kind::notAFile;
      } else if (static_cast<std::uint64_t>(stamp.size) > DirCloudLimits::kMaxRecordBytes) {
        entry.fault = Kind::tooLarge;
      } else {
        try {
          const auto text = Files::readPlain(file, DirCloudLimits::kMaxRecordBytes);
          if (!text) {
            continue;  // gone since the listing
          }
          if (const auto outline = DirCloudRecordFile::outline(*text, *name)) {
            entry.summary = Summary{outline->seq, outline->created, !wanted || wanted(outline->record)};
          }
        } catch (const FileError& error) {
          entry.fault = kindOf(error);
        }
      }
      known = entries_.insert_or_assign(hex, std::move(entry)).first;
    }
    present.insert(hex);
    Entry& entry = known->second;
    if (entry.summary && entry.summary->seq > current) {
      // Writers number the counter before the records that take its numbers.
      entry.summary.reset();
      entry.fault = Kind::ahead;
    }
    if (entry.summary) {
      out.records.push_back({hex, entry.summary->seq, entry.summary->created, entry.summary->wanted, fresh, added});
    } else if (!entry.given) {
      out.left.push_back({hex, entry.stamp, entry.fault});
    }
  }
  std::erase_if(entries_, [&](const auto& item) { return present.count(item.first) == 0; });
  return out;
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
    const bool same = ::lstat(file.c_str(), &info) == 0 && Stamp::of(info) == judged.stamp;
    const bool moved = same && DirCloudLayout::setAside(file);
    if (moved) {
      entries_.erase(known);
    }
    out.push_back({judged.kind, zoneName, judged.file, moved, sentenceOf(judged.kind)});
  }
  return out;
}

}  // namespace vellacort::platform
