// The app's own log rows about how its service child ended: kept in a small
// file of the home, bounded, read back by the next app, and shown beside the
// journal's rows as long as the journal's rows around them are.
#include "app/core/EndedRows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/AppModel.hpp"
#include "app/core/ChildEnding.hpp"
#include "service/base/Journal.hpp"
#include "support/ModelWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;

std::string row(std::int64_t seconds) {
  return ChildEnding::logRow({.status = {}, .signal = SIGKILL, .errors = {}}, seconds);
}

// A home the app's service ran in, its model's clock at `seconds`.
struct KillWorld {
  explicit KillWorld(const std::filesystem::path& home) : world(options(home)) {}

  static ModelWorld::Options options(const std::filesystem::path& home) {
    ModelWorld::Options options;
    options.home = home;
    return options;
  }

  // killed starts a service child and has it killed at `seconds`, as the
  // model's tick finds it.
  void killed(std::int64_t seconds) {
    world.processes.childEnded = std::make_shared<bool>(false);
    world.supervisor().runForThisSession();
    world.clock.setMillis(seconds * 1000);
    world.processes.told->ending = {.status = {}, .signal = SIGKILL, .errors = {}};
    *world.processes.childEnded = true;
    world.supervisor().checkChild();
  }

  // read has the service's journal say `lines`, and the model read it.
  void read(const std::vector<std::string>& lines) {
    world.up(ModelWorld::statusReply(1));
    world.service->replies["journal.tail"] = {{"ok", true}, {"lines", lines}};
    world.model().refresh();
  }

  ModelWorld world;
};

// Ten kills, each followed by the restart the journal tells: every
// "started" after the first has the ending before it, and an app that starts
// afresh over the same home shows the same rows.
TEST(EndedRowsTest, EveryRestartAfterAKillHasItsEndingBeforeIt) {
  testing::TempDir home;
  const std::int64_t first = 1'780'000'000;
  std::vector<std::string> journal;
  QStringList want;
  {
    KillWorld kills(home.path());
    for (int kill = 0; kill < 10; ++kill) {
      const std::int64_t at = first + 60 * kill;
      journal.push_back(service::Journal::stamp(at) + " started");
      want.append(QString::fromStdString(journal.back()));
      kills.killed(at + 30);
      want.append(QString::fromStdString(row(at + 30)));
    }
    journal.push_back(service::Journal::stamp(first + 600) + " started");
    want.append(QString::fromStdString(journal.back()));
    kills.read(journal);
    EXPECT_EQ(kills.world.model().journal(), want);
  }
  KillWorld again(home.path());
  again.read(journal);
  EXPECT_EQ(again.world.model().journal(), want);

  struct stat info {};
  ASSERT_EQ(0, ::stat((home.path() / EndedRows::kFile).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
}

// A full read of the journal reaches back only so far: the app's rows from
// before its first row stay out of the log (and in the file), those after
// it go in by their time.
TEST(EndedRowsTest, RowsOlderThanAFullReadOfTheJournalStayOut) {
  testing::TempDir home;
  const std::int64_t first = 1'780'000'000;
  ASSERT_TRUE(EndedRows::save(home.path(), {row(first - 10), row(first + 5)}));
  std::vector<std::string> journal;
  for (int line = 0; line < AppModel::kJournalLines; ++line) {
    journal.push_back(service::Journal::stamp(first + line * 10) + " started");
  }
  KillWorld kills(home.path());
  kills.read(journal);
  const QStringList shown = kills.world.model().journal();
  ASSERT_EQ(shown.size(), AppModel::kJournalLines + 1);
  EXPECT_FALSE(shown.contains(QString::fromStdString(row(first - 10))));
  EXPECT_EQ(shown[1], QString::fromStdString(row(first + 5)));
  EXPECT_EQ(EndedRows::read(home.path()).size(), 2u);

  // A read that is not full shows every row kept.
  kills.read({journal.begin() + 1, journal.end()});
  EXPECT_EQ(kills.world.model().journal().front(), QString::fromStdString(row(first - 10)));
}

// The file keeps the newest rows to its bound; what another program put in
// it that is not such a row is passed over; a file past its read bound, or a
// home that is not there, gives none, and saving makes no home.
TEST(EndedRowsTest, TheFileIsBoundedAndReadWithCare) {
  testing::TempDir home;
  std::vector<std::string> rows;
  for (std::size_t each = 0; each < EndedRows::kMostRows + 6; ++each) {
    rows = EndedRows::added(std::move(rows), row(1'780'000'000 + static_cast<std::int64_t>(each)));
  }
  ASSERT_EQ(rows.size(), EndedRows::kMostRows);
  EXPECT_EQ(rows.front(), row(1'780'000'006));
  ASSERT_TRUE(EndedRows::save(home.path(), rows));
  EXPECT_EQ(EndedRows::read(home.path()), rows);

  const std::string kept = row(1'780'000'000);
  const std::string told =
      ChildEnding::logRow({.status = 1, .signal = {}, .errors = "could not listen"}, 1'780'000'001);
  std::ofstream(home.path() / EndedRows::kFile, std::ios::trunc) << kept << "\n"
                                                                 << "2026-03-01 10:00:00 started\n"
                                                                 << "not a row at all\n"
                                                                 << "2026-03-01 10:00:00 service-endedx\n"
                                                                 << "\n"
                                                                 << told << "\n"
                                                                 << "2026-03-01 10:00:00 service-ended";
  EXPECT_EQ(EndedRows::read(home.path()), (std::vector<std::string>{kept, told, "2026-03-01 10:00:00 service-ended"}));

  std::ofstream(home.path() / EndedRows::kFile, std::ios::trunc) << std::string(EndedRows::kMostBytes + 1, 'x');
  EXPECT_TRUE(EndedRows::read(home.path()).empty());

  const std::filesystem::path gone = home.path() / "removed";
  EXPECT_FALSE(EndedRows::save(gone, rows));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(EndedRows::read(gone).empty());
}

}  // namespace
}  // namespace vellacort::app
