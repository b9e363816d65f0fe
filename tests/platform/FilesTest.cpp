#include "platform/Files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "support/FileSizeCap.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string bytesOnDisk(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
  return info.st_mode & 07777;
}

// failure runs `f` and gives the FileError it threw, or nothing.
template <typename F>
std::optional<FileError> failure(F&& f) {
  try {
    f();
  } catch (const FileError& error) {
    return error;
  }
  return std::nullopt;
}

// UmaskOf sets the process's file mask for one scope.
class UmaskOf {
 public:
  explicit UmaskOf(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskOf() { ::umask(saved_); }

 private:
  mode_t saved_;
};

class FilesTest : public ::testing::Test {
 protected:
  ~FilesTest() override { ::chmod(temp_.path().c_str(), 0700); }

  testing::TempDir temp_;
  fs::path file_ = temp_.path() / "f";
  fs::path tmp_ = temp_.path() / "f.tmp";
};

TEST_F(FilesTest, ReadTellsAbsentFromUnreadable) {
  EXPECT_EQ(std::nullopt, Files::readText(file_));
  put(file_, "");
  EXPECT_EQ(std::optional<std::string>(""), Files::readText(file_));
  const std::string big(200000, 'k');  // several passes through the read buffer
  put(file_, big);
  EXPECT_EQ(std::optional<std::string>(big), Files::readText(file_));
  EXPECT_EQ(std::optional(std::vector<std::uint8_t>(big.begin(), big.end())), Files::readBytes(file_));

  // A folder is a failed read of it, named as such.
  const auto folder = failure([&] { Files::readText(temp_.path()); });
  ASSERT_TRUE(folder.has_value());
  EXPECT_STREQ("read", folder->verb());
  EXPECT_EQ(temp_.path(), folder->path());
  EXPECT_EQ(EISDIR, folder->error());
  EXPECT_EQ("could not read " + temp_.path().string() + ": Is a directory", std::string(folder->what()));

  if (::geteuid() != 0) {  // root reads through any mode
    put(file_, "secret", 0000);
    const auto locked = failure([&] { Files::readBytes(file_); });
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(EACCES, locked->error());
  }
}

// Whatever a stale temporary is (a file anyone may read, a link to
// elsewhere, or nothing), a replacement writes the whole new file, owner
// only, leaves no temporary and never writes through a link.
TEST_F(FilesTest, ReplacementGoesAroundWhateverStaleTemporaryItFinds) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  const struct {
    const char* why;
    void (*prepare)(const fs::path& tmp, const fs::path& elsewhere);
  } kCases[] = {
      // Its mode is not kept: the new file is the owner's alone.
      {"a stale temporary anyone may read",
       [](const fs::path& tmp, const fs::path&) { put(tmp, "stale stale stale", 0666); }},
      // The link is removed, not followed, and the write goes on.
      {"a stale temporary that is a link",
       [](const fs::path& tmp, const fs::path& elsewhere) { fs::create_symlink(elsewhere, tmp); }},
      {"no temporary", [](const fs::path&, const fs::path&) {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    put(file_, "old", 0644);
    put(elsewhere, "untouched");
    c.prepare(tmp_, elsewhere);
    Files::writeAtomically(file_, "new");
    EXPECT_EQ("new", bytesOnDisk(file_));
    EXPECT_EQ(0600u, modeOf(file_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_)));
    EXPECT_EQ("untouched", bytesOnDisk(elsewhere));
  }
}

TEST_F(FilesTest, ReplacementThroughATemporaryOfTheCallersNaming) {
  const fs::path incoming = temp_.path() / ".incoming";
  Files::writeAtomically(file_, "whole", incoming);
  EXPECT_EQ("whole", bytesOnDisk(file_));
  EXPECT_FALSE(fs::exists(incoming));
  EXPECT_FALSE(fs::exists(tmp_));
}

TEST_F(FilesTest, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
  const struct {
    const char* why;
    bool needsNonRoot;
    // prepare sets up the failure and gives what must be left of the target.
    std::string (*prepare)(const fs::path& dir, const fs::path& file, const fs::path& tmp);
    bool namesTarget;  // the failure is the rename's, which names the target; else the temporary
    int error;
    bool temporaryLeft;  // only something this call did not make is left
  } kCases[] = {
      {"the target is a folder with something in it", false,
       [](const fs::path&, const fs::path& file, const fs::path&) {
         fs::create_directories(file / "inner");
         return std::string();
       },
       true, EISDIR, false},
      {"the folder may not be written", true,
       [](const fs::path& dir, const fs::path& file, const fs::path&) {
         put(file, "old");
         ::chmod(dir.c_str(), 0500);
         return std::string("old");
       },
       false, EACCES, false},
      {"the temporary's name is a folder that is not empty", false,
       [](const fs::path&, const fs::path& file, const fs::path& tmp) {
         put(file, "old");
         fs::create_directories(tmp / "inner");
         return std::string("old");
       },
       false, EEXIST, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.needsNonRoot && ::geteuid() == 0) {
      continue;
    }
    testing::TempDir dir;
    const fs::path file = dir.path() / "f";
    const fs::path tmp = dir.path() / "f.tmp";
    const std::string left = c.prepare(dir.path(), file, tmp);
    const auto error = failure([&] { Files::writeAtomically(file, "new"); });
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ("write", error->verb());
    EXPECT_EQ(c.namesTarget ? file : tmp, error->path());
    EXPECT_EQ(c.error, error->error());
    EXPECT_EQ(c.temporaryLeft, fs::exists(tmp));
    if (!left.empty()) {
      EXPECT_EQ(left, bytesOnDisk(file));
    }
  }
}

TEST_F(FilesTest, AWriteThatRunsOutOfRoomLeavesTheOldFileAndNoTemporary) {
  put(file_, "old");
  std::optional<FileError> error;
  {
    const testing::FileSizeCap cap(4);
    error = failure([&] { Files::writeAtomically(file_, "longer than four bytes"); });
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(tmp_, error->path());
  EXPECT_EQ(EFBIG, error->error());
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ("old", bytesOnDisk(file_));
}

TEST_F(FilesTest, AppendEndsATornLastLineAsTheLogAsks) {
  const struct {
    const char* why;
    std::optional<std::string> before;  // nothing: no file yet
    const char* tornEnd;
    std::string after;
  } kCases[] = {
      {"no file yet", std::nullopt, "\n", "x\n"},
      {"an empty file", "", "\n", "x\n"},
      {"whole lines", "a\n", "\n", "a\nx\n"},
      {"a torn line is ended", "a\nb", "\n", "a\nb\nx\n"},
      // chain.log spoils a cut number so it never reads as a row.
      {"a torn line is spoilt", "a\n12", "~\n", "a\n12~\nx\n"},
      {"whole lines need no mark", "a\n12\n", "~\n", "a\n12\nx\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove(file_);
    if (c.before) {
      put(file_, *c.before);
    }
    Files::appendLine(file_, "x\n", {.tornEnd = c.tornEnd});
    EXPECT_EQ(c.after, bytesOnDisk(file_));
  }
}

TEST_F(FilesTest, AppendAfterEveryCutOfALogKeepsEachCompleteLine) {
  const std::string whole = "one\ntwo\nthree\n";
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string kept = whole.substr(0, cut);
    put(file_, kept);
    Files::appendLine(file_, "four\n");
    const bool torn = !kept.empty() && kept.back() != '\n';
    EXPECT_EQ(kept + (torn ? "\n" : "") + "four\n", bytesOnDisk(file_));
  }
}

// An append never follows a link in the log's place; a file that may be
// written but not read is appended to blind under the home's policy and
// refused under the cloud's.
TEST_F(FilesTest, AppendPoliciesRefuseLinksAndDifferOnAnUnreadableFile) {
  const fs::path target = temp_.path() / "target";
  const AppendOptions kHome{.durable = false, .blindWhenUnreadable = true};
  const AppendOptions kCloud{};
  const struct {
    const char* why;
    bool needsNonRoot;
    void (*prepare)(const fs::path& file, const fs::path& target);
    AppendOptions options;
    int error;  // 0: appended
    const char* fileAfter;
    const char* targetAfter;
  } kCases[] = {
      // A link planted in a log's place is never written through.
      {"a link, in the home: refused", false,
       [](const fs::path& file, const fs::path& target) { fs::create_symlink(target, file); }, kHome, ELOOP, "a\n",
       "a\n"},
      {"a link, in the cloud: refused", false,
       [](const fs::path& file, const fs::path& target) { fs::create_symlink(target, file); }, kCloud, ELOOP, "a\n",
       "a\n"},
      // Blind: a torn line there stays torn, but the line is not lost.
      {"a file that may be written, not read, in the home: appended", true,
       [](const fs::path& file, const fs::path&) { put(file, "a", 0200); }, kHome, 0, "ax\n", "a\n"},
      {"a file that may be written, not read, in the cloud: refused", true,
       [](const fs::path& file, const fs::path&) { put(file, "a", 0200); }, kCloud, EACCES, "a", "a\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    if (c.needsNonRoot && ::geteuid() == 0) {
      continue;
    }
    fs::remove(file_);
    put(target, "a\n");
    c.prepare(file_, target);
    const auto error = failure([&] { Files::appendLine(file_, "x\n", c.options); });
    ::chmod(file_.c_str(), 0600);
    EXPECT_EQ(c.error, error ? error->error() : 0);
    if (error) {
      EXPECT_STREQ("write", error->verb());
      EXPECT_EQ(file_, error->path());
    }
    EXPECT_EQ(c.fileAfter, bytesOnDisk(file_));
    EXPECT_EQ(c.targetAfter, bytesOnDisk(target));
  }
}

TEST_F(FilesTest, AppendCreatesTheLogOwnerReadAndWritePastAnyMask) {
  // The cloud's copy left a mask's narrowing in place, so a mask that took
  // the owner's read away made the next append fail.
  const UmaskOf mask(0277);
  Files::appendLine(file_, "one\n");
  EXPECT_EQ(0600u, modeOf(file_));
  Files::appendLine(file_, "two\n");
  EXPECT_EQ("one\ntwo\n", bytesOnDisk(file_));
}

TEST_F(FilesTest, AFailedAppendSaysSoAndKeepsWhatWasThere) {
  EXPECT_EQ(ENOENT, failure([&] { Files::appendLine(temp_.path() / "no-such-folder" / "log", "x\n"); })->error());
  put(file_, "a\n");
  std::optional<FileError> error;
  {
    const testing::FileSizeCap cap(4);
    error = failure([&] { Files::appendLine(file_, "longer than the room left\n"); });
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ("write", error->verb());
  EXPECT_EQ(EFBIG, error->error());
  EXPECT_EQ("a\n", bytesOnDisk(file_).substr(0, 2));
}

// A disk that fills part way through a line: a log that takes a failed write
// back keeps no fragment, so the line after the disk has room again is whole
// and follows the last whole one, even when the fragment would have ended
// inside a character.
TEST_F(FilesTest, AFailedAppendTakenBackLeavesNoFragment) {
  const struct {
    const char* why;
    std::string before;
  } kCases[] = {
      {"after whole lines", "a\n"},
      {"after a torn line, which stays as it was", "a\ntor"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    put(file_, c.before);
    std::optional<FileError> error;
    {
      const testing::FileSizeCap cap(c.before.size() + 4);
      error = failure([&] {
        Files::appendLine(file_, "caf\xC3\xA9 longer than the room left\n", {.durable = false, .takeBack = true});
      });
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(EFBIG, error->error());
    EXPECT_EQ(c.before, bytesOnDisk(file_));
    Files::appendLine(file_, "next\n", {.durable = false, .takeBack = true});
    EXPECT_EQ(c.before + (c.before.ends_with('\n') ? "" : "\n") + "next\n", bytesOnDisk(file_));
  }
}

// A log is a plain file of its own: whatever else is planted in its place
// is neither followed nor waited on, by the writer or the readers.
TEST_F(FilesTest, LogsAreOnlyEverPlainFiles) {
  const fs::path target = temp_.path() / "target";
  const struct {
    const char* why;
    void (*plant)(const fs::path& file, const fs::path& target);
    int error;
  } kCases[] = {
      {"a link to a file", [](const fs::path& file, const fs::path& target) { fs::create_symlink(target, file); },
       ELOOP},
      {"a link to nothing", [](const fs::path& file, const fs::path&) { fs::create_symlink("nowhere", file); }, ELOOP},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }, EISDIR},
      // Opened for reading and writing, a fifo would take the lines into its
      // buffer, then hold the writer once that filled.
      {"a fifo", [](const fs::path& file, const fs::path&) { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600)); }, EINVAL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(file_);
    put(target, "a\n");
    c.plant(file_, target);
    EXPECT_TRUE(Files::isOdd(file_));
    const auto appended = failure([&] { Files::appendLine(file_, "x\n", {.durable = false}); });
    EXPECT_EQ(c.error, appended ? appended->error() : 0);
    EXPECT_EQ(c.error, failure([&] { Files::readLog(file_); }).value_or(FileError("read", file_, 0)).error());
    EXPECT_EQ(c.error, failure([&] { Files::lastLines(file_, 3); }).value_or(FileError("read", file_, 0)).error());
    EXPECT_EQ("a\n", bytesOnDisk(target));
  }
  fs::remove_all(file_);
  EXPECT_FALSE(Files::isOdd(file_));
  put(file_, "a\n");
  EXPECT_FALSE(Files::isOdd(file_));
  EXPECT_EQ(std::optional<std::string>("a\n"), Files::readLog(file_));
}

// A bounded read of a file someone else may have planted: each thing in the
// file's place is told apart by its fault, nothing is followed or waited on
// (a fifo with no writer would hold a plain open for ever), and a file past
// the cap is refused, however it got there.
TEST_F(FilesTest, APlainReadTellsApartWhatStandsInTheFilesPlace) {
  const fs::path fifo = temp_.path() / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const struct {
    const char* why;
    std::function<void(const fs::path& file)> plant;
    FileFault fault;
  } kCases[] = {
      {"a link to a file",
       [&](const fs::path& file) {
         put(temp_.path() / "target", "a\n");
         fs::create_symlink(temp_.path() / "target", file);
       },
       FileFault::link},
      {"a link to a fifo", [&](const fs::path& file) { fs::create_symlink(fifo, file); }, FileFault::link},
      {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       FileFault::link},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, FileFault::notPlain},
      {"a fifo", [](const fs::path& file) { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600)); }, FileFault::notPlain},
      {"a file past the cap", [](const fs::path& file) { put(file, std::string(9, 'x')); }, FileFault::tooLarge},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(file_);
    c.plant(file_);
    const auto error = failure([&] { Files::readPlain(file_, 8); });
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ("read", error->verb());
    EXPECT_EQ(c.fault, error->fault());
  }
  fs::remove_all(file_);
  EXPECT_EQ(std::nullopt, Files::readPlain(file_, 8));
  put(file_, std::string(8, 'x'));
  EXPECT_EQ(std::optional<std::string>(std::string(8, 'x')), Files::readPlain(file_, 8));
  put(file_, "");
  EXPECT_EQ(std::optional<std::string>(""), Files::readPlain(file_, 0));
  EXPECT_EQ(FileFault::failed, FileError("read", file_, EACCES).fault());
}

// A place reached beneath a folder takes no second name of a file: a plain
// file there with other names (a hard link, whose other name may lie
// anywhere on the file system) is refused by every call that would read or
// write it, as a link is, and the file is left as it was. A device or fifo
// there is refused without being opened at all: the watch on it hears
// nothing. The person's own files, reached by their paths, may have other
// names (a backup made of hard links).
TEST_F(FilesTest, APlaceBeneathRefusesAHardLinkAndOpensNothingThatIsNoPlainFile) {
  const fs::path outside = temp_.path() / "outside";
  const struct {
    const char* why;
    std::function<bool(const fs::path& file)> plant;  // false when it may not be made here
    int error;
  } kCases[] = {
      {"a hard link", [&](const fs::path& file) { return ::link(outside.c_str(), file.c_str()) == 0; }, EMLINK},
      {"a device", [](const fs::path& file) { return ::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       EINVAL},
      {"a fifo", [](const fs::path& file) { return ::mkfifo(file.c_str(), 0666) == 0; }, EINVAL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(file_);
    put(outside, "5\n");
    if (!c.plant(file_)) {
      std::cout << "skipped " << c.why << ": " << std::strerror(errno) << "\n";
      continue;
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, ::inotify_add_watch(watch, file_.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY));
    const Beneath place(temp_.path(), file_);
    const auto read = failure([&] { Files::readPlain(place, 64); });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(c.error, read->error());
    EXPECT_EQ(c.error == EMLINK ? FileFault::link : FileFault::notPlain, read->fault());
    EXPECT_EQ(c.error, failure([&] { Files::lastLines(place, 3); }).value_or(FileError("read", file_, 0)).error());
    EXPECT_EQ(c.error, failure([&] { Files::appendLine(place, "x\n", {.durable = false}); })
                           .value_or(FileError("write", file_, 0))
                           .error());
    errno = 0;
    EXPECT_EQ(-1, Files::openPlain(place, O_RDONLY | O_CREAT, 0600));
    EXPECT_EQ(c.error, errno);
    char events[4096];
    EXPECT_EQ(-1, ::read(watch, events, sizeof events)) << "it was opened";
    ::close(watch);
    EXPECT_EQ("5\n", bytesOnDisk(outside));
  }
  // By its path, the person's own file is read whatever other names it has.
  fs::remove_all(file_);
  put(outside, "5\n");
  ASSERT_EQ(0, ::link(outside.c_str(), file_.c_str()));
  EXPECT_EQ(std::optional<std::string>("5\n"), Files::readLog(file_));
}

// lastLines read back in blocks gives what splitting the whole file gives,
// wherever the blocks fall: across line ends, inside a line longer than a
// block, at a torn last line, on an empty file.
TEST_F(FilesTest, LastLinesAgreeWithTheWholeFileWhereverTheBlocksFall) {
  const std::string log = "one\n\ntwo\n" + std::string(40, 'x') + "\n\n\nthree\nfour\n" + std::string(25, 'y');
  // whole reads the text a character at a time, as a plain model of a log.
  const auto whole = [](const std::string& text, std::size_t count) {
    LastLines out;
    std::string current;
    for (const char c : text) {
      if (c != '\n') {
        current += c;
      } else if (!current.empty()) {
        out.lines.push_back(std::exchange(current, {}));
      }
    }
    if (!current.empty()) {
      out.torn = current;
    }
    while (out.lines.size() > count) {
      out.lines.erase(out.lines.begin());
    }
    return out;
  };
  for (std::size_t size = 0; size <= log.size(); ++size) {
    const std::string prefix = log.substr(0, size);
    put(file_, prefix);
    for (const std::size_t block : {1, 2, 3, 7, 16, 65536}) {
      for (const std::size_t count : {0, 1, 2, 4, 100}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block) + ", count " +
                     std::to_string(count));
        const auto last = Files::lastLines(file_, count, {.block = block});
        ASSERT_TRUE(last.has_value());
        const LastLines expected = whole(prefix, count);
        EXPECT_EQ(expected.lines, last->lines);
        EXPECT_EQ(expected.torn, last->torn);
      }
    }
  }
  fs::remove(file_);
  EXPECT_FALSE(Files::lastLines(file_, 3).has_value());
}

TEST_F(FilesTest, LastLinesNeverReadFurtherBackThanTheirReach) {
  const struct {
    const char* why;
    std::string log;
    std::vector<std::string> lines;
    std::optional<std::string> torn;
  } kCases[] = {
      {"a line that starts beyond the reach is not given, nor those before it",
       "first\n" + std::string(100, 'x') + "\nlast\n",
       {"last"},
       std::nullopt},
      {"a torn line longer than the reach is not given", "first\n" + std::string(60, 'y'), {}, std::nullopt},
      {"lines within the reach are", std::string(100, 'x') + "\n" + "one\ntwo\nthree", {"one", "two"}, "three"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    put(file_, c.log);
    const auto last = Files::lastLines(file_, 5, {.block = 8, .most = 50});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(c.lines, last->lines);
    EXPECT_EQ(c.torn, last->torn);
  }
}

TEST(FdTest, ClosesOnceAndReportsTheClose) {
  int pipes[2];
  ASSERT_EQ(0, ::pipe(pipes));
  {
    Fd reader(pipes[0]);
    Fd writer(pipes[1]);
    EXPECT_EQ(0, Files::writeAll(writer.get(), "hi"));
    EXPECT_EQ(0, writer.close());
    EXPECT_EQ(-1, writer.get());
    EXPECT_EQ(0, writer.close());
  }
  EXPECT_EQ(-1, ::fcntl(pipes[0], F_GETFD));
  EXPECT_EQ(EBADF, Files::writeAll(pipes[1], "x"));
}

}  // namespace
}  // namespace vellacort::platform
