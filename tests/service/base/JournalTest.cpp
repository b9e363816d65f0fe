#include "service/base/Journal.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "support/FakeClock.hpp"
#include "support/FileSizeCap.hpp"
#include "support/MountSpace.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

// 2025-01-31 14:05:09 UTC.
constexpr std::int64_t kMoment = 1738332309;

// The journal writes local time; the tests pin the zone to UTC.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      savedZone_ = tz;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_.set(kMoment);
  }
  void TearDown() override {
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  TempHome temp_;
  FakeClock clock_;
  std::optional<std::string> savedZone_;
};

TEST_F(JournalTest, WritesOneLinePerEventInKeyOrder) {
  const std::string emoji =
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman technologist: three code points, one character
  const struct {
    const char* why;
    const char* event;
    nlohmann::json fields;
    std::string line;
  } kCases[] = {
      {"no fields is the time and the name", "stopped", nlohmann::json::object(), "2025-01-31 14:05:09 stopped\n"},
      {"keys ascend, a value with a space is not quoted",
       "raised",
       {{"b", 2}, {"a", "two words"}},
       "2025-01-31 14:05:09 raised a=two words b=2\n"},
      {"booleans and negative numbers as plain text",
       "started",
       {{"sealed", true}, {"port", -1}},
       "2025-01-31 14:05:09 started port=-1 sealed=true\n"},
      {"newlines become spaces, carriage returns stay",
       "raised",
       {{"reason", "one\ntwo\r\nthree"}},
       "2025-01-31 14:05:09 raised reason=one two\r three\n"},
      {"200 characters are cut to 120",
       "raised",
       {{"reason", std::string(200, 'x')}},
       "2025-01-31 14:05:09 raised reason=" + std::string(120, 'x') + "\n"},
      {"an emoji of several code points at the cut stays whole",
       "raised",
       {{"reason", std::string(119, 'x') + emoji + "tail"}},
       "2025-01-31 14:05:09 raised reason=" + std::string(119, 'x') + emoji + "\n"},
      {"the cut counts characters, not bytes",
       "raised",
       {{"reason", std::string(130, 'x').replace(0, 1, "\xC3\xA9")}},
       "2025-01-31 14:05:09 raised reason=\xC3\xA9" + std::string(119, 'x') + "\n"},
      {"a field that is not an object is no fields", "stopped", nlohmann::json::array({1}),
       "2025-01-31 14:05:09 stopped\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    Journal journal(temp.home(), clock_);
    journal.write(c.event, c.fields);
    EXPECT_EQ(c.line, temp.contents("journal.log"));
  }
}

TEST_F(JournalTest, CreatesTheFileOwnerOnlyThenAppends) {
  Journal journal(temp_.home(), clock_);
  EXPECT_FALSE(temp_.exists("journal.log"));
  journal.write("started", {{"port", 8645}});
  EXPECT_EQ(0600u, temp_.mode("journal.log"));
  clock_.advance(1);
  journal.write("stopped");
  EXPECT_EQ("2025-01-31 14:05:09 started port=8645\n2025-01-31 14:05:10 stopped\n", temp_.contents("journal.log"));
}

TEST_F(JournalTest, EndsATornLineBeforeAppending) {
  temp_.put("journal.log", "2025-01-31 14:05:08 started\n2025-01-31 14:05:0");
  Journal journal(temp_.home(), clock_);
  journal.write("stopped");
  EXPECT_EQ("2025-01-31 14:05:08 started\n2025-01-31 14:05:0\n2025-01-31 14:05:09 stopped\n",
            temp_.contents("journal.log"));
}

TEST_F(JournalTest, AWriteThatCannotOpenLeavesTheFileAlone) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root opens any file";
  }
  temp_.put("journal.log", "2025-01-31 14:05:08 started\n");
  ::chmod(temp_.file("journal.log").c_str(), 0400);
  Journal journal(temp_.home(), clock_);
  journal.write("stopped");
  EXPECT_EQ("2025-01-31 14:05:08 started\n", temp_.contents("journal.log"));
}

// The disk as a test scripts it: each append fails with the errno it is
// given, or reaches the real file once that is 0.
class ScriptedDisk {
 public:
  int failWith = 0;
  std::size_t tries = 0;

  Journal::Append append() {
    return [this](const Home& home, std::string_view text, const platform::Clock& clock) {
      ++tries;
      if (failWith != 0) {
        LogFile::Appended lost;
        lost.error = failWith;
        return lost;
      }
      return LogFile::append(home, Journal::kFileName, text, "\n", clock);
    };
  }
};

TEST_F(JournalTest, LinesThatCannotBeWrittenAreCountedUntilOneIsAndThenTheGapIsTold) {
  ScriptedDisk disk;
  Journal journal(temp_.home(), clock_, disk.append());
  EXPECT_EQ((nlohmann::json{{"writing", true}}), journal.health().asDictionary());
  journal.write("started");

  disk.failWith = ENOSPC;
  clock_.advance(10);
  journal.write("raised", {{"request", "r1"}});
  EXPECT_EQ((nlohmann::json{{"writing", false},
                            {"failing_since", kMoment + 10},
                            {"reason", "No space left on device"},
                            {"lines_lost", 1}}),
            journal.health().asDictionary());
  // Since when stays the first loss; why is the latest.
  clock_.advance(5);
  journal.write("approved", {{"request", "r1"}});
  disk.failWith = ENOENT;
  journal.write("spent", {{"request", "r1"}});
  const Journal::Health failing = journal.health();
  EXPECT_FALSE(failing.writing);
  EXPECT_EQ(kMoment + 10, failing.failingSince);
  EXPECT_EQ("No such file or directory", failing.reason);
  EXPECT_EQ(3u, failing.linesLost);

  // The first line that gets through is told after the gap, and clears it.
  disk.failWith = 0;
  clock_.advance(60);
  journal.write("redeemed", {{"request", "r2"}});
  EXPECT_EQ((nlohmann::json{{"writing", true}}), journal.health().asDictionary());
  EXPECT_EQ(
      "2025-01-31 14:05:09 started\n"
      "2025-01-31 14:06:24 journal-lost lines=3 since=2025-01-31 14:05:19 why=No such file or directory\n"
      "2025-01-31 14:06:24 redeemed request=r2\n",
      temp_.contents("journal.log"));
  journal.write("stopped");
  // One append a line: the gap's line went with the line that ended it.
  EXPECT_EQ(6u, disk.tries);
  EXPECT_EQ(4u, journal.tail(10).size());
}

// The service's journal keeps its count of lines lost in the home: a
// restart, clean or not, carries it on, the status meanwhile counts the
// lines lost before the start, and the first line that gets through tells
// them all, from the moment the first was lost.
TEST_F(JournalTest, TheCountOfLostLinesIsCarriedAcrossARestartAndToldOnce) {
  ScriptedDisk disk;
  {
    Journal first(temp_.home(), clock_, disk.append(), Journal::Losses::kept);
    // Made while the disk has room, at the size it keeps.
    EXPECT_EQ(Journal::kLostFileBytes, temp_.contents(Journal::kLostFile).size());
    first.write("started");
    disk.failWith = ENOSPC;
    clock_.advance(10);
    first.write("raised", {{"request", "r1"}});
    first.write("approved", {{"request", "r1"}});
    clock_.advance(5);
    first.write("stopped");
    first.keepLosses();
  }
  disk.failWith = 0;
  clock_.advance(60);
  {
    Journal second(temp_.home(), clock_, disk.append(), Journal::Losses::kept);
    EXPECT_EQ((nlohmann::json{{"writing", false},
                              {"failing_since", kMoment + 10},
                              {"reason", "No space left on device"},
                              {"lines_lost", 3},
                              {"lost_before_start", 3}}),
              second.health().asDictionary());
    second.write("started");
    EXPECT_EQ((nlohmann::json{{"writing", true}}), second.health().asDictionary());
  }
  EXPECT_EQ(
      "2025-01-31 14:05:09 started\n"
      "2025-01-31 14:06:24 journal-lost before_start=3 lines=3 since=2025-01-31 14:05:19 why=No space left on "
      "device\n"
      "2025-01-31 14:06:24 started\n",
      temp_.contents("journal.log"));

  // Told once: the start after has nothing to carry. A run that ends with
  // no stop at all still left its first loss for the next start.
  {
    Journal third(temp_.home(), clock_, disk.append(), Journal::Losses::kept);
    EXPECT_EQ((nlohmann::json{{"writing", true}}), third.health().asDictionary());
    disk.failWith = EIO;
    third.write("raised", {{"request", "r2"}});
  }
  disk.failWith = 0;
  Journal fourth(temp_.home(), clock_, disk.append(), Journal::Losses::kept);
  EXPECT_EQ(1u, fourth.health().lostBeforeStart);
  EXPECT_EQ("Input/output error", fourth.health().reason);

  // Another writer of the journal (the agents' bridge) neither reads nor
  // writes the count.
  const std::string kept = temp_.contents(Journal::kLostFile);
  disk.failWith = ENOSPC;
  Journal bridge(temp_.home(), clock_, disk.append());
  EXPECT_EQ(0u, bridge.health().linesLost);
  bridge.write("unanswered");
  bridge.keepLosses();
  EXPECT_EQ(kept, temp_.contents(Journal::kLostFile));
}

// On a disk that is full, where no new file can be made, the count is
// still kept: its file, made while there was room, is written over in place.
TEST_F(JournalTest, AFullDiskStillTakesTheCount) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  const std::filesystem::path drive = temp_.file("drive");
  ASSERT_TRUE(space.tmpfs(drive));
  const Home home(drive);
  {
    Journal journal(home, clock_, {}, Journal::Losses::kept);
    journal.write("started");
    {
      // Fill the drive to the last byte.
      std::ofstream filler(drive / "filler", std::ios::binary);
      const std::string block(1 << 16, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    // The journal's last page takes lines until it is full too.
    for (int i = 0; i < 1000 && journal.health().linesLost == 0; ++i) {
      journal.write("raised", {{"request", "r" + std::to_string(i)}});
    }
    journal.write("stopped");
    EXPECT_EQ(2u, journal.health().linesLost);
    EXPECT_EQ("No space left on device", journal.health().reason);
    journal.keepLosses();
  }
  std::filesystem::remove(drive / "filler");
  Journal next(home, clock_, {}, Journal::Losses::kept);
  EXPECT_EQ(2u, next.health().lostBeforeStart);
  next.write("started");
  const auto lines = next.tail(2);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" journal-lost before_start=2 lines=2 ")) << lines[0];
}

// The home removed under the service: the lines are lost and counted, and
// the journal starts again where the home is made again.
TEST_F(JournalTest, AHomeThatIsGoneLosesLinesUntilItIsBack) {
  Journal journal(temp_.home(), clock_);
  journal.write("started");
  std::filesystem::remove_all(temp_.file(""));
  journal.write("raised", {{"request", "r1"}});
  EXPECT_FALSE(journal.health().writing);
  EXPECT_EQ("No such file or directory", journal.health().reason);
  std::filesystem::create_directory(temp_.file(""));
  journal.write("stopped");
  EXPECT_TRUE(journal.health().writing);
  EXPECT_EQ(
      "2025-01-31 14:05:09 journal-lost lines=1 since=2025-01-31 14:05:09 why=No such file or directory\n"
      "2025-01-31 14:05:09 stopped\n",
      temp_.contents("journal.log"));
}

// A disk that fills part way through a line: nothing of the line is left,
// so the next line after the disk has room again starts cleanly, and the
// reader never meets a line cut inside a value or a character.
TEST_F(JournalTest, ALineAFullDiskCutsIsTakenBackWhole) {
  Journal journal(temp_.home(), clock_);
  journal.write("started");
  const std::string before = temp_.contents("journal.log");
  {
    const testing::FileSizeCap cap(before.size() + 30);
    journal.write("raised", {{"reason", "caf\xC3\xA9 " + std::string(40, 'x')}, {"request", "r1"}});
  }
  EXPECT_EQ(before, temp_.contents("journal.log"));
  EXPECT_EQ("File too large", journal.health().reason);
  journal.write("stopped");
  EXPECT_EQ(before +
                "2025-01-31 14:05:09 journal-lost lines=1 since=2025-01-31 14:05:09 why=File too large\n"
                "2025-01-31 14:05:09 stopped\n",
            temp_.contents("journal.log"));
  EXPECT_EQ(3u, journal.tail(10).size());
}

TEST_F(JournalTest, TailGivesTheLastNonEmptyLinesOldestFirst) {
  temp_.put("journal.log", "one\ntwo\n\nthree\nfour\nfive\n\n");
  Journal journal(temp_.home(), clock_);
  const struct {
    std::int64_t count;
    std::vector<std::string> lines;
  } kCases[] = {
      {3, {"three", "four", "five"}},
      {0, {}},
      {-1, {}},
      {500, {"one", "two", "three", "four", "five"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.lines, journal.tail(c.count));
  }
}

TEST_F(JournalTest, TailOfAnAbsentOrUndecodableFileIsEmpty) {
  Journal journal(temp_.home(), clock_);
  EXPECT_TRUE(journal.tail(5).empty());
  temp_.put("journal.log", "good\nbad \xFF byte\n");
  EXPECT_TRUE(journal.tail(5).empty());
}

// The journal is never rotated: its tail is read back from the end, so
// neither a long past nor a damaged line far back costs the answer.
TEST_F(JournalTest, TailReadsBackFromTheEndOnly) {
  const std::string recent = "2025-01-31 14:05:07 started\n2025-01-31 14:05:08 raised\n2025-01-31 14:05:09 stopped\n";
  const struct {
    const char* why;
    std::string past;
    std::vector<std::string> most;  // what the most lines asked for give
  } kCases[] = {
      // Asked for, it is read and spoils the answer.
      {"a line that is not UTF-8, long ago", "2025-01-30 10:00:00 raised reason=\xFF\n", {}},
      {"a past longer than the tail reaches",
       std::string(std::size_t{5} << 20, 'x') + "\n",
       {"2025-01-31 14:05:07 started", "2025-01-31 14:05:08 raised", "2025-01-31 14:05:09 stopped"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    temp_.put("journal.log", c.past + recent);
    Journal journal(temp_.home(), clock_);
    EXPECT_EQ((std::vector<std::string>{"2025-01-31 14:05:08 raised", "2025-01-31 14:05:09 stopped"}), journal.tail(2));
    EXPECT_EQ((std::vector<std::string>{"2025-01-31 14:05:07 started", "2025-01-31 14:05:08 raised",
                                        "2025-01-31 14:05:09 stopped"}),
              journal.tail(3));
    EXPECT_EQ(c.most, journal.tail(500));
  }
  // What is read still has to be UTF-8.
  temp_.put("journal.log", recent + "2025-01-31 14:05:10 raised reason=\xFF\n");
  EXPECT_TRUE(Journal(temp_.home(), clock_).tail(2).empty());
}

// Something planted in the journal's place is never written through: it is
// set aside, and a fresh journal says where it went.
TEST_F(JournalTest, AnythingButAPlainFileInItsPlaceIsSetAsideNeverFollowed) {
  const std::string moved = "journal.log.bad-" + std::to_string(kMoment);
  const struct {
    const char* why;
    void (*plant)(const std::filesystem::path& log, const std::filesystem::path& target);
  } kCases[] = {
      {"a link to another file",
       [](const std::filesystem::path& log, const std::filesystem::path& target) {
         std::filesystem::create_symlink(target, log);
       }},
      {"a link to nothing yet",
       [](const std::filesystem::path& log, const std::filesystem::path& target) {
         std::filesystem::remove(target);
         std::filesystem::create_symlink(target, log);
       }},
      {"a folder",
       [](const std::filesystem::path& log, const std::filesystem::path&) { std::filesystem::create_directory(log); }},
      {"a fifo", [](const std::filesystem::path& log,
                    const std::filesystem::path&) { ASSERT_EQ(0, ::mkfifo(log.c_str(), 0600)); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    temp.put("target", "keep\n");
    c.plant(temp.file("journal.log"), temp.file("target"));
    Journal journal(temp.home(), clock_);
    EXPECT_TRUE(journal.tail(5).empty()) << "a journal that is no plain file is not read either";
    journal.write("started", {{"port", 8645}});
    journal.write("stopped");

    if (c.why == std::string("a link to nothing yet")) {
      EXPECT_FALSE(temp.exists("target"));
    } else {
      EXPECT_EQ("keep\n", temp.contents("target"));
    }
    EXPECT_FALSE(std::filesystem::is_symlink(temp.file("journal.log")));
    EXPECT_TRUE(std::filesystem::is_regular_file(temp.file("journal.log")));
    EXPECT_EQ(0600u, temp.mode("journal.log"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(temp.file(moved))));
    EXPECT_EQ((std::vector<std::string>{
                  "2025-01-31 14:05:09 started port=8645",
                  "2025-01-31 14:05:09 log-unreadable file=journal.log moved=" + moved + " why=not a plain file",
                  "2025-01-31 14:05:09 stopped",
              }),
              journal.tail(5));
  }
}

// A crash can cut the file anywhere: every prefix still reads, and every
// line that was complete in it comes back whole.
TEST_F(JournalTest, EveryPrefixOfTheFileReads) {
  Journal journal(temp_.home(), clock_);
  journal.write("started", {{"port", 8645}, {"sealed", true}});
  journal.write("raised", {{"reason", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"request", "r0123456789abcdef"}});
  journal.write("stopped");
  const std::string whole = temp_.contents("journal.log");
  std::vector<std::string> complete;
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string prefix = whole.substr(0, size);
    TempHome cut;
    cut.put("journal.log", prefix);
    const auto lines = Journal(cut.home(), clock_).tail(500);
    if (size > 0 && whole[size - 1] == '\n') {
      complete = lines;
    }
    // Every line that had its newline is still there, unchanged.
    ASSERT_GE(lines.size(), complete.size());
    for (std::size_t i = 0; i < complete.size(); ++i) {
      EXPECT_EQ(complete[i], lines[i]);
    }
  }
  EXPECT_EQ(3u, complete.size());
}

}  // namespace
}  // namespace vellacort::service
