#include "platform/DirCloudDeletions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/CloudDatabase.hpp"
#include "platform/Decimal.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform {

namespace {

namespace fs = std::filesystem;

// kHorizonWord ends the deletion log's first line after a compaction.
constexpr std::string_view kHorizonWord = "horizon";

fs::path logOf(const fs::path& zone) { return zone / DirCloudLayout::kDeletedLog; }

// placeOf is the zone's log, reached without following a link.
Beneath placeOf(const fs::path& zone) { return Beneath(DirCloudLayout::rootOfZone(zone), logOf(zone)); }

bool isPlainOrMissing(const fs::path& zone) {
  struct stat info {};
  return Files::statOf(placeOf(zone), info) != 0 || (S_ISREG(info.st_mode) && info.st_nlink == 1);
}

}  // namespace

// Only deletions above the horizon count, whatever the order of the lines
// (one planted in the folder may be out of order): every deletion the
// store reports, and so every token it hands out at one, stays above the
// horizon that compaction then draws.
void DirCloudDeletions::parse(std::string_view text, std::uint64_t current, DirCloudDeletions& into) {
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
      if (*seq > current) {
        into.pastCounter_ = true;  // no writer draws one there: never taken
        continue;
      }
      into.horizon_ = std::max(into.horizon_, *seq);
      std::erase_if(into.list_, [&](const Deletion& deletion) { return deletion.seq <= into.horizon_; });
    } else if (*seq <= into.horizon_) {
      continue;
    } else if (auto name = DirCloudLayout::textOfHex(line.substr(space + 1))) {
      into.list_.push_back({*seq, std::move(*name)});
    }
  }
}

DirCloudDeletions::Fault DirCloudDeletions::read(const fs::path& zone, std::uint64_t current,
                                                 const std::string& epoch) {
  const fs::path log = logOf(zone);
  // What was read of this incarnation's log survives starting over.
  if (epoch != epoch_) {
    *this = {};
    epoch_ = epoch;
  }
  const std::uint64_t highest = highest_;
  const bool wentBack = wentBack_;
  const auto startOver = [&] {
    *this = {};
    epoch_ = epoch;
    highest_ = highest;
    wentBack_ = wentBack;
  };
  Fd fd(Files::openPlain(placeOf(zone), O_RDONLY));
  if (fd.get() < 0) {
    const int error = errno;
    startOver();
    if (error == ENOENT) {
      wentBack_ = wentBack_ || highest_ > 0;
      return wentBack_ ? Fault::wentBack : Fault::none;
    }
    if (error == ELOOP || error == EMLINK || error == EISDIR || error == EINVAL || error == ENXIO || error == ENOTDIR) {
      return Fault::notAFile;
    }
    if (error == EACCES) {
      return Fault::unreadable;
    }
    DirCloudLayout::failIo("read", log, error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    DirCloudLayout::failIo("read", log, errno);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool anew = info.st_dev != device_ || info.st_ino != inode_ || size < offset_;
  if (anew) {
    startOver();
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  if (size - offset_ > 2 * DirCloudLimits::kDeletionLogBytes) {
    // Writers compact the log long before this; the fetch compacts one
    // that grew past it some other way before it reads.
    DirCloudLayout::failIo("read", log, EFBIG);
  }
  std::string text(static_cast<std::size_t>(size - offset_), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(offset_ + got));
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
  if (lastLine != std::string::npos) {
    text.resize(lastLine + 1);
    parse(text, current, *this);
    offset_ += text.size();
  }
  std::uint64_t now = horizon_;
  for (const auto& deletion : list_) {
    now = std::max(now, deletion.seq);
  }
  // A log read anew that names less than was read of it before lost
  // deletions; one that names more, or as much, is this one grown or
  // compacted (which keeps the newest).
  wentBack_ = wentBack_ || (anew && now < highest_);
  highest_ = std::max(highest_, now);
  if (wentBack_) {
    return Fault::wentBack;
  }
  return pastCounter_ ? Fault::pastCounter : Fault::none;
}

void DirCloudDeletions::append(const fs::path& zone, std::uint64_t seq, const std::string& hex) {
  DirCloudLayout::appendLine(DirCloudLayout::rootOfZone(zone), logOf(zone), std::to_string(seq) + " " + hex);
}

// rewrite writes the log anew with its newest kKeptDeletions lines. When
// those are the whole log its horizon stays; otherwise it is drawn just
// below the lowest deletion kept: the deletions dropped are older than
// that in a log this store wrote, and none it keeps falls at or below it
// in one planted out of order.
void DirCloudDeletions::rewrite(const fs::path& zone, std::uint64_t current, bool whole) {
  const fs::path log = logOf(zone);
  std::optional<LastLines> tail;
  try {
    tail = Files::lastLines(placeOf(zone), DirCloudLimits::kKeptDeletions, {.most = DirCloudLimits::kDeletionLogBytes});
  } catch (const FileError& error) {
    DirCloudLayout::failIo(error.verb(), error.path(), error.error());
  }
  if (!tail) {
    return;
  }
  whole = whole && tail->lines.size() < DirCloudLimits::kKeptDeletions;
  DirCloudDeletions kept;
  std::string lines;
  for (const auto& line : tail->lines) {
    lines += line;
    lines += '\n';
  }
  parse(lines, current, kept);
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  std::string text;
  for (const auto& deletion : kept.list_) {
    lowest = std::min(lowest, deletion.seq);
    text += std::to_string(deletion.seq) + " " + DirCloudLayout::hexOf(deletion.name) + "\n";
  }
  const std::uint64_t horizon = whole || kept.list_.empty() ? kept.horizon_ : lowest - 1;
  DirCloudLayout::writeAtomically(DirCloudLayout::rootOfZone(zone), log,
                                  std::to_string(horizon) + " " + std::string(kHorizonWord) + "\n" + text);
}

bool DirCloudDeletions::compact(const fs::path& zone, std::uint64_t current) {
  struct stat info {};
  if (Files::statOf(placeOf(zone), info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 ||
      static_cast<std::uint64_t>(info.st_size) <= DirCloudLimits::kDeletionLogBytes) {
    return false;
  }
  rewrite(zone, current, false);
  return true;
}

std::optional<DirCloudRepaired> DirCloudDeletions::mend(const fs::path& root, const fs::path& zone,
                                                        std::uint64_t current, Fault fault) {
  const fs::path log = logOf(zone);
  const std::string file = DirCloudLayout::relativeName(root, log);
  switch (fault) {
    case Fault::none:
    case Fault::wentBack:  // the store makes the zone a new incarnation
      break;
    case Fault::notAFile:
    case Fault::unreadable: {
      const bool unreadable = fault == Fault::unreadable;
      if (unreadable ? DirCloudLayout::damageAt(root, log, DirCloudLayout::Entry::plain, false) !=
                           DirCloudLayout::Damage::unreadable
                     : isPlainOrMissing(zone)) {
        break;  // mended meanwhile
      }
      const bool linked = !unreadable && DirCloudLayout::damageAt(root, log, DirCloudLayout::Entry::plain, false) ==
                                             DirCloudLayout::Damage::hardLink;
      const std::string what = unreadable ? "may not be read by this service"
                               : linked   ? "is a hard link to another file"
                                          : "is not a plain file";
      if (!DirCloudLayout::setAside(root, log)) {
        DirCloudLayout::failUnmended(file, what);
      }
      DirCloudLayout::writeAtomically(root, log, std::to_string(current) + " " + std::string(kHorizonWord) + "\n");
      return DirCloudRepaired{file, true,
                              "it " + what +
                                  "; a new deletion log starts at the folder's counter, so older change tokens "
                                  "expire once"};
    }
    case Fault::pastCounter: {
      struct stat info {};
      const bool whole = Files::statOf(placeOf(zone), info) == 0 &&
                         static_cast<std::uint64_t>(info.st_size) <= DirCloudLimits::kDeletionLogBytes;
      rewrite(zone, current, whole);
      return DirCloudRepaired{
          file, false,
          "it names a horizon past the folder's counter, which no writer draws; it was ignored and dropped"};
    }
  }
  return std::nullopt;
}

DirCloudDeletions::Last DirCloudDeletions::last(const fs::path& zone, std::uint64_t most) {
  try {
    const auto tail = Files::lastLines(placeOf(zone), 1);
    if (!tail || tail->lines.empty() || tail->torn) {
      return {};
    }
    DirCloudDeletions last;
    parse(tail->lines.back() + "\n", std::numeric_limits<std::uint64_t>::max(), last);
    const std::uint64_t seq = std::max(last.horizon_, last.list_.empty() ? 0 : last.list_.back().seq);
    if (seq == 0 || seq >= most) {  // junk parses as 0
      return {};
    }
    return {seq, true};
  } catch (const FileError& error) {
    if (error.fault() == FileFault::link || error.fault() == FileFault::notPlain || error.error() == EACCES ||
        error.error() == EPERM) {
      return {};  // no log to read there: it is set aside before anything is written
    }
    DirCloudLayout::failIo(error.verb(), error.path(), error.error());
  }
}

}  // namespace vellacort::platform
