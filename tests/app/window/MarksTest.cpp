/*
 * Checks how client and provider keys become display names and drawing URLs, first on the Marks
 * object and then through the ClientMark item in a live scene. The lookup tests fill a temporary
 * folder, hand its path to a Marks and compare the URLs it returns with ones built from the same
 * file names. A Marks built without a folder answers from the drawings in the program's own
 * resources, under qrc. Files must be in place before the first lookup, because an answer is kept,
 * even an empty one.
 */
#include "app/window/Marks.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QUrl>

#include "support/QuickScene.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

constexpr const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)";

// A folder of marks a test fills file by file.
class MarksFolder {
 public:
  QString path() const { return QString::fromStdString(dir_.path().string()); }
  void svg(const char* name) { write(name, kSquare); }
  void broken(const char* name) { write(name, "not a drawing"); }
  // Writes a real 4 by 4 picture. QImage::save chooses the format from the suffix, so the name has
  // to end in .png. A failed ASSERT_TRUE returns from this helper only: the test is marked as
  // failed, but its body runs on.
  void png(const char* name) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(path() + "/" + name));
  }
  QString url(const char* name) const { return QUrl::fromLocalFile(path() + "/" + name).toString(); }

 private:
  // The QFile closes, and so flushes, when this returns, so a Marks built afterwards finds the
  // whole text.
  void write(const char* name, const char* text) {
    QFile file(path() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  testing::TempDir dir_;
};

TEST(MarksTest, NamesEveryClientAndProviderByItsExactKey) {
  // These counts have to change whenever a client or a provider is added or removed.
  ASSERT_EQ(6u, Marks::known().size());
  ASSERT_EQ(15u, Marks::providers().size());
  Marks marks;
  EXPECT_EQ("OpenClaw", marks.name("openclaw"));
  EXPECT_EQ("omp", marks.name("omp"));
  EXPECT_EQ("Claude", marks.name("Claude"));  // no entry: the key itself
  EXPECT_EQ("Microsoft 365", marks.property("providers").toMap().value("microsoft").toString());
  EXPECT_FALSE(marks.property("known").toMap().contains("Claude"));
}

TEST(MarksTest, TakesTheFirstFileThatLoadsSvgBeforePng) {
  testing::qtApp();
  MarksFolder folder;
  folder.svg("client-codex.svg");
  folder.svg("client-codex.png");  // never reached: the svg loads
  folder.png("client-pi.png");     // no svg: the png
  folder.broken("client-claude.svg");
  folder.png("client-claude.png");  // the svg does not load: the png
  folder.svg("logo-github.svg");
  folder.png("logo-microsoft.png");  // logos are svg only
  folder.svg("client-Hermes.svg");   // not a key: keys are exact
  Marks marks(folder.path());
  // The lookups run while this table is being built, so every file must exist by now; the loop
  // only compares finished strings. For "claude" both files exist, but the svg holds plain words
  // and cannot load, so the png's URL is expected.
  const struct {
    const char* why;
    QString found;
    QString expected;
  } kCases[] = {
      {"svg first", marks.image("codex"), folder.url("client-codex.svg")},
      {"png when no svg", marks.image("pi"), folder.url("client-pi.png")},
      {"png when the svg is broken", marks.image("claude"), folder.url("client-claude.png")},
      {"neither file", marks.image("omp"), QString()},
      {"a key cased differently", marks.image("Codex"), QString()},
      {"no key", marks.image(QString()), QString()},
      {"only a file cased differently", marks.image("hermes"), QString()},
      {"a provider's svg", marks.logo("github"), folder.url("logo-github.svg")},
      {"a provider's png is never used", marks.logo("microsoft"), QString()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.expected, c.found);
  }
}

TEST(MarksTest, ProbesTheFolderOnceAndKeepsWhatItFound) {
  testing::qtApp();
  MarksFolder folder;
  Marks marks(folder.path());
  // The folder is empty both when the Marks is built and at this first lookup, so either moment
  // may be the one that reads it. What is fixed is that a miss is kept: the valid files written
  // next must not change the answers.
  EXPECT_EQ(QString(), marks.image("omp"));
  EXPECT_EQ(QString(), marks.logo("gitlab"));
  folder.svg("client-omp.svg");
  folder.svg("logo-gitlab.svg");
  EXPECT_EQ(QString(), marks.image("omp"));
  EXPECT_EQ(QString(), marks.logo("gitlab"));
}

TEST(MarksTest, TheAppCarriesItsOwnDrawingsOfTheWiredClients) {
  testing::qtApp();
  Marks marks;
  EXPECT_EQ("qrc:/vellacort/marks/client-claude.svg", marks.image("claude"));
  EXPECT_EQ("qrc:/vellacort/marks/client-codex.svg", marks.image("codex"));
}

// The sides of 18 and 20 show that a mark's size comes from its side. The last mark sets both a
// known client and house, to show which of them wins.
constexpr const char* kClientMarks = R"(
  import QtQuick
  Row {
    spacing: 8
    ClientMark { objectName: "claude"; client: "claude"; side: 18; tint: "red" }
    ClientMark { objectName: "unknown"; client: "somebody"; side: 20 }
    ClientMark { objectName: "nobody"; side: 20 }
    ClientMark { objectName: "house"; client: "claude"; house: true; side: 18 }
  }
)";

TEST(MarksTest, ClientMarkDrawsTheImageTheSymbolOrTheMonogram) {
  QuickScene scene(kClientMarks);
  auto& claude = scene.find("claude");
  EXPECT_EQ(18, claude.width());
  EXPECT_EQ(18, claude.height());
  // Each mark has children of the same object names, so the second argument keeps the search
  // inside one mark.
  auto& image = scene.find("mark-image", &claude);
  EXPECT_TRUE(image.isVisible());
  EXPECT_EQ("qrc:/vellacort/marks/client-claude.svg", image.property("source").toString());
  EXPECT_EQ(QColor("red"), image.property("color").value<QColor>());
  EXPECT_FALSE(scene.find("mark-symbol", &claude).isVisible());

  // A client without a drawing and no client at all end in the same symbol. Its size follows the
  // side: 0.92 of 20 is 18.4.
  for (const char* name : {"unknown", "nobody"}) {
    SCOPED_TRACE(name);
    auto& mark = scene.find(name);
    EXPECT_EQ(20, mark.width());
    auto& symbol = scene.find("mark-symbol", &mark);
    EXPECT_TRUE(symbol.isVisible());
    EXPECT_EQ("terminal", symbol.property("name").toString());
    EXPECT_DOUBLE_EQ(18.4, symbol.property("size").toDouble());
    EXPECT_FALSE(scene.find("mark-image", &mark).isVisible());
  }

  // house wins over the client: "claude" has a drawing of its own, yet the source is the brand's
  // monogram.
  auto& house = scene.find("house");
  EXPECT_EQ(scene.brand().monogram(), scene.find("mark-image", &house).property("source").toString());
  EXPECT_FALSE(scene.find("mark-symbol", &house).isVisible());
}

TEST(MarksTest, ClientMarkPaintsItsShapeInTheTint) {
  QuickScene scene(kClientMarks);
  auto& claude = scene.find("claude");
  // The speech box's body at the left of the square is painted red.
  const QColor inside = scene.pixel(claude, {3, 6});
  // Both bounds are needed: a white ground also has red above 200 and fails only on green, while
  // black fails on red. They are loose enough to allow for smoothed edges.
  EXPECT_GT(inside.red(), 200);
  EXPECT_LT(inside.green(), 60);
  scene.keep("client-marks");
}

}  // namespace
}  // namespace vellacort::app
