// The shared pieces of the app's windows, found by name in an off-screen
// scene: their texts, colours, sizes, and what pressing them does.
#include <gtest/gtest.h>

#include "app/window/Brand.hpp"
#include "support/FakeClock.hpp"
#include "support/QuickScene.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

// Builds small QML scenes around single controls and reads their inner items by object name,
// comparing texts, colours and measures with the design's numbers. Sizes are expected relative to
// a label's implicit size, so they hold whatever font the machine supplies. Controls that act are
// clicked or hovered, and the result is read from the caller's properties as well as from what is
// drawn. The session list is checked first against a fixed time and then against a fake clock,
// which the list reads again only when touched. Font sizes come from the text item's own size
// property, which this helper reads.
qreal fontSize(QQuickItem& item) { return item.property("size").toReal(); }

TEST(ViewKitTest, ChipIsItsNameInItsTintOnACard) {
  QuickScene scene(R"(
    import QtQuick
    Item { Chip { objectName: "chip"; name: "this computer"; tint: "orange" } }
  )");
  auto& chip = scene.find("chip");
  auto& label = scene.find("label", &chip);
  EXPECT_EQ("this computer", label.property("text").toString());
  EXPECT_EQ(QColor("orange"), label.property("color").value<QColor>());
  EXPECT_DOUBLE_EQ(10.5, fontSize(label));
  EXPECT_EQ(scene.brand().card(), chip.property("color").value<QColor>());
  EXPECT_DOUBLE_EQ(4, chip.property("radius").toReal());
  // The chip grows with its name: it is 12 wider and 4 higher than the label in total.
  EXPECT_DOUBLE_EQ(label.implicitWidth() + 12, chip.width());
  EXPECT_DOUBLE_EQ(label.implicitHeight() + 4, chip.height());
}

// A switch whose flag lives with its caller, as a model's flag would.
constexpr const char* kTwoWay = R"(
  import QtQuick
  Item {
    objectName: "owner"
    property bool flag: true
    property int picks: 0
    TwoWay {
      objectName: "switch"
      x: 10; y: 10
      pick: parent.flag
      leftText: "Plain"
      rightText: "Concise"
      ids: ["custom-plain", "custom-concise"]
      onPicked: (value) => { parent.picks += 1; parent.flag = value }
    }
  }
)";

// The flag belongs to the owner, and the switch only reports a pick. The owner's handler writes
// the flag, and the binding on pick brings it back to the switch. A switch that assigned its own
// pick would break that binding and stop following the caller.
TEST(ViewKitTest, TwoWayShowsTheHalfThatIsOnAndSetsTheCallersFlag) {
  QuickScene scene(kTwoWay);
  auto& owner = scene.find("owner");
  auto& left = scene.find("custom-plain");
  auto& right = scene.find("custom-concise");
  // Takes the halves by role, so the same checks run with the arguments swapped after the click
  // and prove that both halves changed.
  auto check = [&](QQuickItem& on, QQuickItem& off) {
    EXPECT_EQ(scene.brand().plate(), scene.find("face", &on).property("color").value<QColor>());
    EXPECT_EQ(QColor(Qt::white), scene.find("label", &on).property("color").value<QColor>());
    EXPECT_EQ(QColor(Qt::transparent), scene.find("face", &off).property("color").value<QColor>());
    EXPECT_EQ(scene.brand().ink(), scene.find("label", &off).property("color").value<QColor>());
    EXPECT_TRUE(on.property("chosen").toBool());
    EXPECT_FALSE(off.property("chosen").toBool());
  };
  EXPECT_EQ("Plain", scene.find("label", &left).property("text").toString());
  check(left, right);

  scene.click(left);  // already on: nothing happens
  // The count tells a click that did nothing from one that set the flag to the value it already
  // had, which the flag alone could not show.
  EXPECT_EQ(0, owner.property("picks").toInt());
  scene.click(right);
  EXPECT_EQ(1, owner.property("picks").toInt());
  EXPECT_FALSE(owner.property("flag").toBool());
  check(right, left);
  scene.keep("two-way");
}

TEST(ViewKitTest, ButtonsSizeThemselvesByControlSize) {
  QuickScene scene(R"(
    import QtQuick
    Column {
      Green { objectName: "green-small"; text: "Pair a device"; size: "small" }
      Green { objectName: "green-regular"; text: "Pair a device" }
      Green { objectName: "green-large"; text: "Pair a device"; size: "large" }
      Ghost { objectName: "ghost-mini"; text: "Later"; size: "mini" }
      Ghost { objectName: "ghost-regular"; text: "Later" }
      Ghost { objectName: "ghost-extra"; text: "Later"; size: "extraLarge" }
      Quiet { objectName: "quiet"; text: "Forget" }
    }
  )");
  const struct {
    const char* name;
    // The first two are the space on one side of the label, doubled in the checks below:
    // green-small, with 5 and 11, must be 10 higher and 22 wider than its label. Rows named
    // regular set no size in the QML, so they pin the default.
    double vertical, horizontal, font, corner;
  } kCases[] = {
      {"green-small", 5, 11, 11.5, 6}, {"green-regular", 8, 15, 12.5, 8}, {"green-large", 10, 20, 14, 9},
      {"ghost-mini", 4, 9, 11, 5},     {"ghost-regular", 7, 13, 12, 7},   {"ghost-extra", 9, 18, 13.5, 8},
      {"quiet", 4, 7, 11.5, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto& button = scene.find(c.name);
    auto& label = scene.find("label", &button);
    EXPECT_DOUBLE_EQ(c.font, fontSize(label));
    EXPECT_EQ(QFont::Medium, label.property("font").value<QFont>().weight());
    EXPECT_DOUBLE_EQ(label.implicitWidth() + 2 * c.horizontal, button.width());
    EXPECT_DOUBLE_EQ(label.implicitHeight() + 2 * c.vertical, button.height());
    // The corner is read from the item that shows the button's feedback, so that its highlight
    // keeps the designed rounding.
    EXPECT_DOUBLE_EQ(c.corner, scene.find("answers", &button).property("radius").toReal());
  }
  EXPECT_EQ(QColor(Qt::white), scene.color("label", "color", &scene.find("green-regular")));
  EXPECT_EQ(scene.brand().ink(), scene.color("label", "color", &scene.find("ghost-regular")));
  EXPECT_EQ(scene.brand().mark().rgba(), scene.color("label", "color", &scene.find("quiet")).rgba());
  EXPECT_EQ("Pair a device", scene.spoken(scene.find("green-regular")));
  scene.keep("buttons");
}

// Only the Column is disabled; Qt Quick passes that on to its children, and the buttons must react
// without being told themselves.
TEST(ViewKitTest, ADisabledContainerDimsItsButtonsAndMutesTheirFeedback) {
  QuickScene scene(R"(
    import QtQuick
    Column {
      enabled: false
      Green { objectName: "green"; text: "Configure"; size: "small" }
      Quiet { objectName: "quiet"; text: "Remove" }
    }
  )");
  for (const char* name : {"green", "quiet"}) {
    SCOPED_TRACE(name);
    auto& button = scene.find(name);
    EXPECT_DOUBLE_EQ(0.4, button.opacity());
    auto& answers = scene.find("answers", &button);
    EXPECT_TRUE(answers.property("mute").toBool());
    // The mute flag alone would not show what is drawn, so the pointer is put over the button and
    // the feedback must stay transparent.
    scene.hover(button);
    EXPECT_EQ(QColor(Qt::transparent), answers.property("color").value<QColor>());
  }
}

TEST(ViewKitTest, TitleAndNumberedSetTheirTextsAsDesigned) {
  QuickScene scene(R"(
    import QtQuick
    Column {
      width: 300
      Title { objectName: "title"; width: 300; name: "Secrets"; said: "The names of the secrets your phone holds. Their values never leave it." }
      Numbered { objectName: "step"; width: 300; number: 2; text: "Open Vellacort on your phone." }
    }
  )");
  auto& name = scene.find("title-name");
  EXPECT_EQ("Secrets", name.property("text").toString());
  EXPECT_DOUBLE_EQ(27, fontSize(name));
  EXPECT_EQ(QFont::DemiBold, name.property("font").value<QFont>().weight());
  EXPECT_DOUBLE_EQ(-0.5, name.property("font").value<QFont>().letterSpacing());
  auto& said = scene.find("title-said");
  EXPECT_EQ(scene.brand().quiet().rgba(), said.property("color").value<QColor>().rgba());
  EXPECT_GT(said.property("lineCount").toInt(), 1);  // wraps at the width given
  EXPECT_DOUBLE_EQ(7, scene.find("title").property("spacing").toReal());

  auto& number = scene.find("numbered-number");
  auto& text = scene.find("numbered-text");
  EXPECT_EQ("2", number.property("text").toString());
  EXPECT_EQ(QString::fromLatin1(Brand::kMono), number.property("font").value<QFont>().family());
  EXPECT_EQ(scene.brand().mark().rgba(), number.property("color").value<QColor>().rgba());
  // The text starts 10 after the number's own width, so a wider number pushes it along instead of
  // running into it.
  EXPECT_DOUBLE_EQ(number.x() + number.implicitWidth() + 10, text.x());
  // Both stand on the first line's baseline.
  EXPECT_NEAR(number.y() + number.property("baselineOffset").toReal(),
              text.y() + text.property("baselineOffset").toReal(), 0.5);
  scene.keep("title-numbered");
}

// Three names, two of them website sessions, read at a fixed now.
constexpr const char* kNames = R"(
  import QtQuick
  Names {
    objectName: "names"
    width: 420
    now: 1700000000
    items: ["OPENAI_KEY", "github", "shop"]
    sessions: ({
      "github": { "signedInAt": 1700000000 - 7200, "expiresBy": 1700000000 + 86399 },
      "shop": { "signedInAt": 1700000000 - 60, "expiresBy": null }
    })
  }
)";

// Only visible rules are counted, since a row may hold a hidden one: three rows need two rules
// between them. The first name has no session, so its freshness text and dot must be hidden.
TEST(ViewKitTest, NamesDrawsRulesBetweenRowsAndTheKeyWhereNoLogoIs) {
  QuickScene scene(kNames);
  int rules = 0;
  for (QQuickItem* rule : scene.all("names-rule")) {
    rules += rule->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(2, rules);
  auto& first = scene.find("names-row-OPENAI_KEY");
  EXPECT_EQ("OPENAI_KEY", scene.text("names-name", &first));
  auto& key = scene.find("names-key", &first);
  EXPECT_TRUE(key.isVisible());
  EXPECT_EQ(scene.brand().mark(), key.property("color").value<QColor>());
  EXPECT_FALSE(scene.find("names-freshness", &first).isVisible());
  EXPECT_FALSE(scene.find("names-dot", &first).isVisible());
  scene.keep("names");
}

TEST(ViewKitTest, NamesShowsASessionsFreshnessAndWarnsAsItsEndNears) {
  QuickScene scene(kNames);
  auto& github = scene.find("names-row-github");
  // Ages and remaining times are cut down to whole units: 7200 seconds is 2h, and 86399 seconds,
  // one short of 24 hours, reads 23h.
  EXPECT_EQ(QString::fromUtf8("signed in 2h ago \u00b7 ends in 23h"), scene.text("names-freshness", &github));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("names-freshness", "color", &github).rgba());
  auto& shop = scene.find("names-row-shop");
  EXPECT_EQ(QString::fromUtf8("signed in 1m ago \u00b7 no end date"), scene.text("names-freshness", &shop));
  EXPECT_EQ(scene.brand().quiet(), scene.color("names-dot", "color", &shop));

  auto& names = scene.find("names");
  // Pins the edges of the dot's colours. The warning colour needs less than 86400 seconds left, so
  // 86399 is orange and exactly 86400 is not. An end equal to now already counts as passed and is
  // red.
  const struct {
    const char* why;
    QVariant expiresBy;
    QColor dot;
  } kCases[] = {
      {"a second short of a day", 1700000000 + 86399, scene.brand().orange()},
      {"a day away", 1700000000 + 86400, scene.brand().mark()},
      {"ending now", 1700000000, scene.brand().red()},
      {"already passed", 1700000000 - 5, scene.brand().red()},
      {"no end", QVariant(), scene.brand().quiet()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    QVariantMap session{{"signedInAt", 1700000000 - 7200}};
    // An invalid value leaves the key out altogether. The list must treat that like the explicit
    // null in kNames: as a session with no end.
    if (c.expiresBy.isValid()) {
      session.insert("expiresBy", c.expiresBy);
    }
    // Replaces the whole map, so github alone has a session from here on, and now stays at the
    // value fixed in kNames.
    names.setProperty("sessions", QVariantMap{{"github", session}});
    scene.settle();
    EXPECT_EQ(c.dot, scene.color("names-dot", "color", &scene.find("names-row-github")));
  }
}

// The folder is declared before the scene, so the logo file outlasts it. Only github has a file
// there, so its row shows the image while shop falls back to the key.
TEST(ViewKitTest, NamesDrawsAProvidersLogoWhereTheAppHasOne) {
  testing::TempDir folder;
  QFile logo(QString::fromStdString((folder.path() / "logo-github.svg").string()));
  ASSERT_TRUE(logo.open(QIODevice::WriteOnly));
  logo.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5"/></svg>)");
  // QFile buffers what is written, so the file is closed before the scene can load it.
  logo.close();
  testing::SceneOptions options;
  options.marks = QString::fromStdString(folder.path().string());
  QuickScene scene(kNames, options);
  auto& github = scene.find("names-row-github");
  auto& image = scene.find("names-logo", &github);
  EXPECT_TRUE(image.isVisible());
  // The drawing's own view box is 10 wide, so 12 is the size the row gives the logo and not the
  // file's.
  EXPECT_EQ(12, image.width());
  EXPECT_FALSE(scene.find("names-key", &github).isVisible());
  EXPECT_TRUE(scene.find("names-key", &scene.find("names-row-shop")).isVisible());
}

// These names set no now of their own, so the time comes from the scene's clock. Moving the clock
// changes nothing drawn until touch() is called.
TEST(ViewKitTest, NamesReadsTheClockWhenDrawnAndAgainWhenTouched) {
  QuickScene scene(R"(
    import QtQuick
    Names {
      objectName: "names"; width: 360; items: ["shop"]
      sessions: ({ "shop": { "signedInAt": 1700000000, "expiresBy": 1700003600 } })
    }
  )");
  service::FakeClock clock;
  // The fraction shows that now is kept in whole seconds: 1700000000.75 is read as 1700000000.
  clock.set(1700000000.75);
  scene.times().setClock(clock);
  auto& shop = scene.find("names-row-shop");
  EXPECT_EQ(QString::fromUtf8("signed in just now \u00b7 ends in 1h"), scene.text("names-freshness", &shop));
  clock.advance(2);  // the text waits for the next refresh
  // The clock stands at 1700000002.75 here, yet the list still holds the second it read first.
  EXPECT_EQ(1700000000, scene.find("names").property("now").toDouble());
  clock.advance(3600);
  // At 1700003602.75 the sign-in is 3602 seconds old, which reads 1h, and the end at 1700003600
  // lies two seconds back, so the cookies have expired.
  scene.times().touch();
  EXPECT_EQ(QString::fromUtf8("signed in 1h ago \u00b7 cookies expired"), scene.text("names-freshness", &shop));
  EXPECT_EQ(scene.brand().red(), scene.color("names-dot", "color", &shop));
}

}  // namespace
}  // namespace vellacort::app
