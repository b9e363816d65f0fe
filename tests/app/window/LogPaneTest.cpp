// The activity log over a model fed the fixture journal (every event the
// reader puts in words, and lines of other shapes): one row per line, newest
// first, each saying what the reader makes of its line in the style the
// person chose, with the client's mark quiet for the service's own doings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/Reading.hpp"
#include "support/FixtureJournal.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::PaneWorld;

constexpr QSize kLog{560, 600};

using testing::fixtureJournal;

// fed is a model whose last refresh read `lines` as the journal.
void feed(PaneWorld& panes, const std::vector<std::string>& lines) {
  panes.world.service->replies["journal.tail"] = {{"ok", true}, {"lines", lines}};
  panes.serve(testing::ModelWorld::statusReply(1));
}

TEST(LogPaneTest, AnEmptyJournalSaysNothingYetWithoutAList) {
  PaneWorld panes;
  feed(panes, {});
  auto& scene = panes.show("LogPane", kLog);
  EXPECT_EQ("Log", scene.text("log-label"));
  EXPECT_TRUE(scene.find("log-empty").isVisible());
  EXPECT_EQ("Nothing yet.", scene.text("log-empty"));
  EXPECT_FALSE(scene.find("log-scroll").isVisible());
}

TEST(LogPaneTest, EveryLineOfTheFixtureJournalIsARowNewestFirstInEitherStyle) {
  const auto journal = fixtureJournal();
  ASSERT_GT(journal.size(), 50u);
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "concise");
    PaneWorld panes;
    feed(panes, journal);
    panes.model().setPlainLog(plain);
    auto& scene = panes.show("LogPane", {560, 4000});
    EXPECT_FALSE(scene.find("log-empty").isVisible());
    const auto rows = scene.all("log-row");
    ASSERT_EQ(journal.size(), static_cast<std::size_t>(rows.size()));
    const auto& brand = scene.brand();
    for (qsizetype at = 0; at < rows.size(); ++at) {
      const std::string& line = journal[journal.size() - 1 - static_cast<std::size_t>(at)];
      SCOPED_TRACE(line);
      const Reading reading = Reading::of(line);
      QQuickItem& row = *rows[at];
      auto& said = scene.find("log-said", &row);
      EXPECT_EQ(QString::fromStdString(plain ? reading.plain : reading.raw), said.property("text").toString());
      EXPECT_EQ(QString::fromStdString(reading.clock), scene.text("log-clock", &row));
      EXPECT_DOUBLE_EQ(plain ? 12.5 : 11, said.property("size").toReal());
      EXPECT_EQ(!plain, said.property("mono").toBool());
      EXPECT_EQ((plain ? brand.ink() : brand.quiet()).rgba(), said.property("color").value<QColor>().rgba());
      EXPECT_EQ(2, said.property("maximumLineCount").toInt());
      auto& mark = scene.find("log-mark", &row);
      EXPECT_EQ(QString::fromStdString(reading.client.value_or("")), mark.property("client").toString());
      EXPECT_EQ(reading.house, mark.property("house").toBool());
      EXPECT_EQ((reading.house ? brand.quiet() : brand.ink()).rgba(), mark.property("tint").value<QColor>().rgba());
    }
  }
}

TEST(LogPaneTest, RulesStandBetweenRowsOnlyAndTheMarksFollowTheClient) {
  PaneWorld panes;
  feed(panes, {"2026-03-01 09:14:05 started", "2026-03-01 10:00:00 raised client=claude credential=github",
               "2026-03-01 10:06:00 spent client=zed credential=github"});
  auto& scene = panes.show("LogPane", kLog);
  const auto rows = scene.all("log-row");
  ASSERT_EQ(3, rows.size());
  const auto rules = scene.all("log-rule");
  ASSERT_EQ(3, rules.size());
  EXPECT_FALSE(rules[0]->isVisible());  // none above the newest
  EXPECT_TRUE(rules[1]->isVisible());
  EXPECT_TRUE(rules[2]->isVisible());
  // zed has no drawing: a terminal symbol; claude its own; the service its monogram.
  EXPECT_TRUE(scene.find("mark-symbol", rows[0]).isVisible());
  EXPECT_TRUE(scene.find("mark-image", rows[1]).isVisible());
  EXPECT_EQ(scene.brand().monogram(), scene.find("mark-image", rows[2]).property("source").toString());
  scene.keep("log-three");

  panes.world.service->replies["journal.tail"] = {{"ok", true}, {"lines", {"2026-03-01 09:14:05 started"}}};
  panes.model().refresh();
  scene.settle();
  EXPECT_EQ(1, scene.all("log-row").size());
  EXPECT_FALSE(scene.find("log-rule").isVisible());
}

TEST(LogPaneTest, ALongSentenceWrapsOnceAndIsCutAfterItsSecondLine) {
  PaneWorld panes;
  feed(panes,
       {"2026-03-01 10:09:02 cloud error=" + std::string(110, 'x') + " " + std::string(110, 'y') + " state=down"});
  panes.model().setPlainLog(false);
  auto& scene = panes.show("LogPane", {420, 300});
  auto& said = scene.find("log-said");
  EXPECT_EQ(2, said.property("lineCount").toInt());
  EXPECT_TRUE(said.property("truncated").toBool());
}

// A row cut short unfolds to its whole sentence when clicked, so what a
// refused cloud road says to set can be read in the narrowest log, in
// either style; a second click folds it, and a row that fits takes no
// click.
TEST(LogPaneTest, ARowCutShortUnfoldsWhenClickedAndFoldsAgain) {
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "concise");
    PaneWorld panes;
    feed(panes, {"2026-03-01 09:14:05 started",
                 "2026-03-01 10:09:02 cloud state=down why=the cloud folder is unavailable: no cloud folder is set; "
                 "set VELLACORT_CLOUD_DIR to a folder your phone also reaches"});
    panes.model().setPlainLog(plain);
    auto& scene = panes.show("LogPane", {260, 600});
    const auto rows = scene.all("log-row");
    ASSERT_EQ(2, rows.size());
    auto& cut = scene.find("log-said", rows[0]);
    ASSERT_TRUE(cut.property("truncated").toBool());
    const qreal folded = rows[0]->height();

    scene.click(*rows[0]);
    scene.grab();  // the text is laid out again when the next frame is drawn
    EXPECT_FALSE(cut.property("truncated").toBool());
    EXPECT_GT(cut.property("lineCount").toInt(), 2);
    EXPECT_GT(rows[0]->height(), folded);
    scene.keep(plain ? "log-unfolded" : "log-unfolded-concise");
    scene.click(*rows[0]);
    scene.grab();
    EXPECT_TRUE(cut.property("truncated").toBool());
    EXPECT_EQ(folded, rows[0]->height());

    EXPECT_FALSE(scene.find("log-unfold", rows[1]).property("enabled").toBool());
  }
}

// The log on the keyboard alone: Tab reaches the first row, the arrows go
// from row to row with a ring on the one that has the focus, and Return or
// Space unfolds a row cut short and folds it again; a row that fits takes
// no key.
TEST(LogPaneTest, TheRowsAreReachedAndUnfoldedWithTheKeyboard) {
  PaneWorld panes;
  feed(panes, {"2026-03-01 09:14:05 started",
               "2026-03-01 10:09:02 cloud state=down why=the cloud folder is unavailable: no cloud folder is set; "
               "set VELLACORT_CLOUD_DIR to a folder your phone also reaches"});
  auto& scene = panes.show("LogPane", {260, 600});
  const auto rows = scene.all("log-row");
  ASSERT_EQ(2, rows.size());
  auto& cut = scene.find("log-said", rows[0]);
  ASSERT_TRUE(cut.property("truncated").toBool());
  const qreal folded = rows[0]->height();

  scene.key(Qt::Key_Tab);
  ASSERT_EQ(rows[0], scene.focused());
  EXPECT_TRUE(scene.find("focus-ring", rows[0]).isVisible());
  EXPECT_EQ(
      "The cloud folder cannot be reached: the cloud folder is unavailable: no cloud folder is set; set "
      "VELLACORT_CLOUD_DIR to a folder your phone also reaches",
      scene.spoken(*rows[0]));
  scene.key(Qt::Key_Return);
  scene.grab();
  EXPECT_FALSE(cut.property("truncated").toBool());
  EXPECT_GT(rows[0]->height(), folded);
  scene.keep("log-unfolded-keyboard");
  scene.key(Qt::Key_Space);
  scene.grab();
  EXPECT_TRUE(cut.property("truncated").toBool());

  scene.key(Qt::Key_Down);
  ASSERT_EQ(rows[1], scene.focused());
  EXPECT_FALSE(scene.find("focus-ring", rows[0]).isVisible());
  EXPECT_TRUE(scene.find("focus-ring", rows[1]).isVisible());
  scene.key(Qt::Key_Return);
  EXPECT_FALSE(rows[1]->property("unfolded").toBool());
  scene.key(Qt::Key_Down);
  EXPECT_EQ(rows[1], scene.focused());
  scene.key(Qt::Key_Up);
  EXPECT_EQ(rows[0], scene.focused());
}

TEST(LogPaneTest, FlippingTheStyleRedrawsEveryRow) {
  PaneWorld panes;
  feed(panes, {"2026-03-01 09:14:05 started", "2026-03-01 10:00:00 raised client=claude credential=github",
               "2026-03-01 10:02:00 allowed client=codex credential=github seconds=90",
               "2026-03-01 10:09:02 cloud error=the cloud road is off state=down",
               "2026-03-01 10:06:00 spent client=claude credential=github"});
  auto& scene = panes.show("LogPane", kLog);
  const QString plain = scene.text("log-said");
  panes.model().setPlainLog(false);
  scene.settle();
  EXPECT_NE(plain, scene.text("log-said"));
  scene.keep("log-concise");
  panes.model().setPlainLog(true);
  scene.settle();
  EXPECT_EQ(plain, scene.text("log-said"));
  scene.keep("log-plain");
  panes.show("LogPane", kLog, true).keep("log-plain-dark");
}

}  // namespace
}  // namespace vellacort::app
