// The settings page and its sections over a model the test fills through a
// scripted service: the rail's one highlighted row and its visits, the
// paired phones, the two display switches with their sample, and the
// background service's install row and facts.
#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QtGlobal>

#include <mutex>

#include "app/core/UpdaterWorld.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;

constexpr QSize kSettingsPage{900, 640};

// phones is a "status" reply listing `count` phones, every other one sealed
// and with a cloud key, under a limit of `limit`.
json phones(int count, std::int64_t limit) {
  json reply = ModelWorld::statusReply(0);
  for (int index = 0; index < count; ++index) {
    reply["devices"].push_back({{"device_id", "d" + std::to_string(index)},
                                {"name", "Phone " + std::to_string(index)},
                                {"fingerprint", "1a2b-3c4d-5e6f-7a8" + std::to_string(index)},
                                {"sealed", index % 2 == 0},
                                {"cloud", index % 2 == 0}});
  }
  reply["max_phones"] = limit;
  return reply;
}

bool settingsShown(testing::QuickScene& scene, const char* name) { return scene.find(name).isVisible(); }

TEST(SettingsPaneTest, ExactlyTheModelsSectionIsHighlightedAndARowVisitsItsSection) {
  PaneWorld panes;
  panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  const struct {
    const char* name;
    Spot::Section section;
    const char* title;
  } kRows[] = {{"settings-devices", Spot::Section::devices, "Devices"},
               {"settings-mcp", Spot::Section::mcp, "MCP"},
               {"settings-customization", Spot::Section::customization, "Customization"},
               {"settings-service", Spot::Section::service, "Background service"}};
  for (const auto& chosen : kRows) {
    SCOPED_TRACE(chosen.name);
    scene.click(scene.find(chosen.name));
    EXPECT_EQ(chosen.section, panes.model().section());
    for (const auto& row : kRows) {
      auto& button = scene.find(row.name);
      const bool on = row.section == chosen.section;
      EXPECT_EQ(on, button.property("chosen").toBool()) << row.name;
      EXPECT_EQ((on ? QColor(Qt::white) : scene.brand().ink()).rgba(), scene.color("label", "color", &button).rgba());
      EXPECT_EQ(row.title, scene.spoken(button));
    }
    EXPECT_DOUBLE_EQ(232, scene.find("settings-rail").width());
  }
  // Choosing the chosen row again adds nothing to the trail.
  const int step = panes.model().step();
  scene.click(scene.find("settings-service"));
  EXPECT_EQ(step, panes.model().step());
  EXPECT_EQ("Quit Vellacort", scene.spoken(scene.find("settings-quit")));
}

TEST(SettingsPaneTest, DevicesShowsPairOrTheLimitAndACardPerPhone) {
  const struct {
    const char* why;
    int count;
    std::int64_t limit;
    bool pair;
  } kCases[] = {{"no phones", 0, 1, true}, {"one at a limit of one", 1, 1, false}, {"three of five", 3, 5, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    panes.serve(phones(c.count, c.limit));
    panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
    auto& scene = panes.show("SettingsPane", kSettingsPage, false, "property int pairs: 0; onPairAnother: pairs += 1");
    EXPECT_EQ("Connected Devices", scene.text("devices-title"));
    EXPECT_EQ(c.pair, settingsShown(scene, "devices-pair"));
    EXPECT_EQ(!c.pair, settingsShown(scene, "devices-limit"));
    if (!c.pair) {
      EXPECT_EQ("One phone per computer. Forget this one to pair another, or replace it with a recovery code.",
                scene.text("devices-limit"));
    } else {
      scene.click(scene.find("devices-pair"));
      EXPECT_EQ(1, scene.root().property("pairs").toInt());
    }
    EXPECT_EQ(c.count == 0, settingsShown(scene, "devices-none"));
    if (c.count == 0) {
      EXPECT_EQ("None paired. Nothing can be approved until one is.", scene.text("devices-none"));
      continue;
    }
    const auto names = scene.all("device-name");
    ASSERT_EQ(c.count, names.size());
    const auto rules = scene.all("devices-rule");
    for (int index = 0; index < c.count; ++index) {
      SCOPED_TRACE(index);
      EXPECT_EQ(index > 0, rules[index]->isVisible());
      auto& card = scene.find(QStringLiteral("device-d%1").arg(index));
      EXPECT_EQ(QStringLiteral("Phone %1").arg(index), scene.text("device-name", &card));
      auto& seal = scene.find("device-seal", &card);
      auto& road = scene.find("device-road", &card);
      const bool strong = index % 2 == 0;
      EXPECT_EQ(strong ? "sealed" : "cleartext", seal.property("name").toString());
      EXPECT_EQ(strong ? "cloud" : "LAN only", road.property("name").toString());
      const QRgb tint = (strong ? scene.brand().quiet() : scene.brand().waiting()).rgba();
      EXPECT_EQ(tint, seal.property("tint").value<QColor>().rgba());
      EXPECT_EQ(tint, road.property("tint").value<QColor>().rgba());
    }
    if (c.count == 3) {
      scene.keep("settings-devices-three");
      panes.show("SettingsPane", kSettingsPage, true).keep("settings-devices-three-dark");
    }
  }
}

TEST(SettingsPaneTest, APhoneWhoseRecoveryWrongCodesLockedSaysSoAndWhatToDo) {
  PaneWorld panes;
  json reply = phones(2, 5);
  reply["devices"][1]["recovery_locked"] = true;
  panes.serve(reply);
  panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  const auto notes = scene.all("device-recovery");
  ASSERT_EQ(2, notes.size());
  EXPECT_FALSE(notes[0]->isVisible());
  EXPECT_TRUE(notes[1]->isVisible());
  EXPECT_EQ(
      "Recovery locked: too many wrong codes named this phone, so none of its codes opens it now. To use it again, "
      "forget it and pair it again.",
      notes[1]->property("text").toString());
  scene.keep("settings-devices-recovery-locked");
}

// The names phones give themselves, at the main window's least width: each
// on one line, a long one cut short with "Forget" beside it in view and
// reached by Tab; a name's markup shown as the words it is, and what would
// reverse or split it gone.
TEST(SettingsPaneTest, AnyNameAPhoneGivesItselfLeavesForgetInViewOnOneLine) {
  const struct {
    const char* why;
    std::string name;
    QString shown;
  } kCases[] = {
      {"230 characters", std::string(230, 'W'), QString(230, QChar('W'))},
      {"230 characters in a few words", "Phone " + std::string(100, 'x') + " " + std::string(123, 'y'),
       QString::fromStdString("Phone " + std::string(100, 'x') + " " + std::string(123, 'y'))},
      {"a right-to-left override and a newline", "Anna\u202Eenohp s\nsecond line", "Annaenohp s second line"},
      {"markup", "<b>Ann</b> <img src=\"http://127.0.0.1:9/x.png\">",
       "<b>Ann</b> <img src=\"http://127.0.0.1:9/x.png\">"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    json reply = phones(1, 1);
    reply["devices"][0]["name"] = c.name;
    panes.serve(reply);
    panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
    auto& scene = panes.show("MainView", {820, 560});
    auto& name = scene.find("device-name");
    auto& forget = scene.find("device-forget");
    EXPECT_EQ(c.shown, name.property("text").toString());
    EXPECT_EQ(Qt::PlainText, name.property("textFormat").toInt());
    EXPECT_EQ(1, name.property("lineCount").toInt());
    const QRectF nameBox(name.mapToScene(QPointF(0, 0)), name.size());
    const QRectF forgetBox(forget.mapToScene(QPointF(0, 0)), forget.size());
    EXPECT_LE(nameBox.right() + 8, forgetBox.left());
    EXPECT_TRUE(QRectF(0, 0, 820, 560).contains(forgetBox));
    EXPECT_LE(nameBox.height(), 20);
    int tabs = 0;
    while (!forget.hasActiveFocus() && tabs < 60) {
      scene.key(Qt::Key_Tab);
      ++tabs;
    }
    EXPECT_TRUE(forget.hasActiveFocus()) << "Tab never reached Forget";
    scene.keep("settings-devices-long-name");
  }
}

TEST(SettingsPaneTest, ForgetAsksTheServiceAtOnce) {
  PaneWorld panes;
  panes.serve(phones(3, 5));
  panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  scene.click(scene.find("device-forget", &scene.find("device-d1")));
  const auto sent = panes.world.service->sent("device.forget");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("d1", sent[0]["id"]);
}

// With animations on, the log switch slides the new sentence in from below
// while the one it left fades out moving up.
TEST(SettingsPaneTest, TheLogSwitchFadesTheOldSentenceOutUpwardsAsTheNewOneSlidesIn) {
  PaneWorld panes;
  panes.model().visit(Spot::Pane::settings, Spot::Section::customization);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  scene.pointer().setAnimate(true);
  auto& said = scene.find("sample-said");
  auto& leaving = scene.find("sample-leaving");
  const QString plain = said.property("text").toString();
  EXPECT_DOUBLE_EQ(0, leaving.opacity());

  scene.click(scene.find("log-concise"));
  EXPECT_EQ(plain, leaving.property("text").toString());
  EXPECT_FALSE(leaving.property("mono").toBool());
  EXPECT_GT(leaving.opacity(), 0.5);
  EXPECT_LT(said.opacity(), 0.5);
  EXPECT_TRUE(testing::waitFor([&] { return said.opacity() == 1 && leaving.opacity() == 0; }));
  EXPECT_DOUBLE_EQ(-8, QQmlProperty::read(&leaving, "anchors.verticalCenterOffset").toReal());
  EXPECT_DOUBLE_EQ(0, QQmlProperty::read(&said, "anchors.verticalCenterOffset").toReal());
  EXPECT_NE(plain, said.property("text").toString());
}

TEST(SettingsPaneTest, TheSwitchesWriteTheModelsFlagsAndTheSampleFollows) {
  PaneWorld panes;
  panes.model().visit(Spot::Pane::settings, Spot::Section::customization);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  auto& said = scene.find("sample-said");
  ASSERT_TRUE(panes.model().plainLog());
  EXPECT_TRUE(scene.find("log-plain").property("chosen").toBool());
  const QString plain = said.property("text").toString();
  EXPECT_EQ(scene.brand().ink().rgba(), said.property("color").value<QColor>().rgba());
  EXPECT_DOUBLE_EQ(12.5, said.property("size").toReal());
  EXPECT_EQ("14:02", scene.text("sample-clock"));
  EXPECT_DOUBLE_EQ(46, scene.find("sample-row").height());
  scene.keep("settings-customization");

  scene.click(scene.find("log-concise"));
  EXPECT_FALSE(panes.model().plainLog());
  EXPECT_EQ("raised client=codex credential=gmail operation=gmail.send request=r90ab77",
            said.property("text").toString());
  EXPECT_NE(plain, said.property("text").toString());
  EXPECT_EQ(scene.brand().quiet().rgba(), said.property("color").value<QColor>().rgba());
  EXPECT_TRUE(said.property("mono").toBool());
  EXPECT_DOUBLE_EQ(46, scene.find("sample-row").height());
  panes.show("SettingsPane", kSettingsPage, true).keep("settings-customization-dark");

  auto& again = panes.scene();
  again.click(again.find("preview-list"));
  EXPECT_FALSE(panes.model().phonePreview());
  again.click(again.find("preview-phone"));
  EXPECT_TRUE(panes.model().phonePreview());
}

TEST(SettingsPaneTest, TheServiceSectionTellsItsInstallStateAndFacts) {
  const struct {
    const char* why;
    json addresses;
    std::int64_t port;
    const char* listening;
  } kCases[] = {
      // The service reports the addresses phones reach, each with its port.
      {"a LAN address", {"192.168.1.20:8645"}, 8645, "192.168.1.20:8645"},
      {"two LAN addresses: the first", {"192.168.1.20:8645", "10.0.0.2:8645"}, 8645, "192.168.1.20:8645"},
      {"a loopback one before a LAN one", {"127.0.0.1:8645", "192.168.1.20:8645"}, 8645, "192.168.1.20:8645"},
      {"an IPv6 address", {"fe80::1:8645"}, 8645, "fe80::1:8645"},
      {"none, as on loopback only", json::array(), 8645, "127.0.0.1:8645"},
      {"nothing, no port", json::array(), 0, "127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    json reply = ModelWorld::statusReply(1);
    reply["addresses"] = c.addresses;
    reply["listen_port"] = c.port;
    reply["fingerprint"] = "1a2b-3c4d-5e6f-7a8b";
    panes.world.agent.registered = true;
    panes.serve(reply);
    panes.model().visit(Spot::Pane::settings, Spot::Section::service);
    auto& scene = panes.show("SettingsPane", kSettingsPage);
    EXPECT_EQ(c.listening, scene.text("value", &scene.find("fact-listening-on")));
    EXPECT_EQ("Installed. Comes back after a restart.", scene.text("service-state"));
    EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("service-state").rgba());
    EXPECT_TRUE(settingsShown(scene, "service-reinstall"));
    EXPECT_FALSE(settingsShown(scene, "service-install"));
    EXPECT_EQ("vellacort-0011aabb", scene.text("value", &scene.find("fact-daemon")));
    EXPECT_EQ("1a2b-3c4d-5e6f-7a8b", scene.text("value", &scene.find("fact-fingerprint")));
    EXPECT_EQ("—", scene.text("value", &scene.find("fact-post-quantum")));
    EXPECT_EQ("off — phones reach this computer on your own network",
              scene.text("value", &scene.find("fact-away-road")));
    EXPECT_FALSE(settingsShown(scene, "service-start"));
    EXPECT_FALSE(settingsShown(scene, "service-error"));
    if (c.addresses.size() == 2 && c.addresses[0] == "192.168.1.20:8645") {
      scene.keep("settings-service");
    }
  }
}

// The version line reads the updater the pane is handed: what the last
// check found, its trouble, or that none ran; "Check now" reads the feed.
// A build with no version says so and offers no check.
TEST(SettingsPaneTest, TheVersionLineTellsTheUpdatersLastCheck) {
  using test::feedFor;
  using test::UpdaterWorld;
  const struct {
    const char* why;
    std::optional<std::string> current;
    std::optional<std::string> feed;  // the feed a check reads, or no check
    int status;
    const char* line;  // "%t" stands for the updater's trouble sentence
    bool button;
  } kCases[] = {
      {"never checked", "0.1.0", std::nullopt, 200, "0.1.0 · not checked yet", true},
      {"up to date", "0.1.0", feedFor("0.1.0"), 200, "0.1.0 · up to date", true},
      {"a newer release", "0.1.0", feedFor("0.2.0"), 200, "0.2.0 is available · this is 0.1.0", true},
      {"the check failed", "0.1.0", std::string("{}"), 500, "0.1.0 · %t", true},
      {"a build with no version", std::nullopt, std::nullopt, 200, "not checked in this build", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    UpdaterWorld updates(c.current);
    if (c.feed) {
      updates.serveFeed(*c.feed, c.status);
      updates.check();
    }
    PaneWorld panes;
    panes.model().visit(Spot::Pane::settings, Spot::Section::service);
    auto& scene = panes.show("SettingsPane", kSettingsPage);
    scene.root().setProperty("updater", QVariant::fromValue(static_cast<QObject*>(&updates.updater())));
    scene.settle();
    QString line = QString::fromUtf8(c.line);
    line.replace("%t", QString::fromStdString(updates.updater().trouble().value_or("")));
    EXPECT_EQ(line, scene.text("value", &scene.find("fact-version")));
    ASSERT_EQ(c.button, settingsShown(scene, "service-check"));
    if (c.button) {
      const int before = updates.checks;
      updates.serveFeed(feedFor("0.1.0"));
      scene.click(scene.find("service-check"));
      ASSERT_TRUE(testing::waitFor([&] { return updates.checks > before; }));
      ASSERT_TRUE(testing::waitFor(
          [&] { return scene.text("value", &scene.find("fact-version")) == QStringLiteral("0.1.0 · up to date"); }));
    }
  }
}

// brokenWords lists the words of the text `value` (a TextEdit) shows that
// start on one line and end on another.
QStringList brokenWords(QQuickItem& value) {
  const QString text = value.property("text").toString();
  const auto lineOf = [&](int position) {
    QRectF at;
    QMetaObject::invokeMethod(&value, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, position));
    return at.y();
  };
  QStringList broken;
  int start = 0;
  for (const QString& word : text.split(' ')) {
    if (!word.isEmpty() && lineOf(start) != lineOf(start + static_cast<int>(word.size()) - 1)) {
      broken << word;
    }
    start += static_cast<int>(word.size()) + 1;
  }
  return broken;
}

// At the main window's least width, with the sidebar open, the version
// line that names the release host wraps between words, never inside one,
// a word too wide for the column being cut short, and stays clear of
// "Check now".
TEST(SettingsPaneTest, TheVersionLineBreaksNoWordAtTheWindowsLeastWidth) {
  PaneWorld panes;
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::service);
  const QString updater = QStringLiteral(
      "updater: QtObject { property string current: \"0.1.0\"; property var available: null; "
      "property string trouble: \"Could not reach releases.vellacort.app.\"; property date checkedAt; "
      "property bool downloading: false; function check() {} }");
  for (const int width : {820, 960}) {
    SCOPED_TRACE(width);
    auto& scene = panes.show("MainView", QSize(width, 560), false, updater);
    auto& fact = scene.find("fact-version");
    auto& value = scene.find("value", &fact);
    // Each word whole, or one too wide for the column cut short with an
    // ellipsis; the whole line where it fits.
    const QStringList line = QStringLiteral("0.1.0 · Could not reach releases.vellacort.app.").split(' ');
    const QStringList shown = value.property("text").toString().split(' ');
    ASSERT_EQ(line.size(), shown.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
      EXPECT_TRUE(shown[i] == line[i] || (shown[i].endsWith(u'…') && line[i].startsWith(shown[i].chopped(1))))
          << shown[i].toStdString();
    }
    if (width == 960) {
      EXPECT_EQ(line, shown);
    }
    EXPECT_EQ(QStringList(), brokenWords(value));
    auto& check = scene.find("service-check");
    EXPECT_LE(value.mapToScene(QPointF(value.property("contentWidth").toDouble(), 0)).x(),
              check.mapToScene(QPointF(0, 0)).x());
    if (width == 820) {
      scene.keep("settings-service-least");
    }
  }
}

// QtWarnings holds what Qt says on its message channel while it lives
// (the lines a person would find on standard error).
class QtWarnings {
 public:
  QtWarnings() {
    const std::lock_guard lock(mutex());
    said().clear();
    previous() = qInstallMessageHandler(&QtWarnings::hear);
  }
  ~QtWarnings() { qInstallMessageHandler(previous()); }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;

  // containing is every line said so far that holds `part`.
  static QStringList containing(const QString& part) {
    const std::lock_guard lock(mutex());
    return said().filter(part);
  }

 private:
  static void hear(QtMsgType, const QMessageLogContext&, const QString& message) {
    const std::lock_guard lock(mutex());
    said().append(message);
  }
  static std::mutex& mutex() {
    static std::mutex guard;
    return guard;
  }
  static QStringList& said() {
    static QStringList lines;
    return lines;
  }
  static QtMessageHandler& previous() {
    static QtMessageHandler handler = nullptr;
    return handler;
  }
};

// The service section's facts fit their words to the value column without
// running their own binding again: opening it and resizing the window say
// nothing of a binding loop.
TEST(SettingsPaneTest, TheServiceSectionOpensAndResizesWithoutABindingLoop) {
  PaneWorld panes;
  json reply = ModelWorld::statusReply(1);
  reply["fingerprint"] = std::string(160, 'f');
  panes.serve(reply);
  panes.model().visit(Spot::Pane::settings, Spot::Section::service);
  const QtWarnings warnings;
  auto& scene = panes.show("MainView", QSize(960, 640));
  ASSERT_TRUE(scene.find("fact-fingerprint").isVisible());
  for (const int width : {820, 1100, 960}) {
    scene.window().resize(width, 640);
    scene.settle();
  }
  EXPECT_EQ(QStringList(), QtWarnings::containing(QStringLiteral("Binding loop")));
}

// A value longer than its column wraps inside it, a spaceless one too, and
// the next fact starts below all of its lines.
TEST(SettingsPaneTest, ALongFactWrapsWithinTheValueColumn) {
  PaneWorld panes;
  json reply = ModelWorld::statusReply(1);
  reply["fingerprint"] = std::string(160, 'f');
  panes.serve(reply);
  panes.model().visit(Spot::Pane::settings, Spot::Section::service);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  auto& fact = scene.find("fact-fingerprint");
  auto& value = scene.find("value", &fact);
  const QPointF right = value.mapToItem(&fact, QPointF(value.width(), 0));
  EXPECT_LE(right.x(), fact.width());
  EXPECT_LE(value.property("contentWidth").toDouble(), value.width() + 0.5);
  EXPECT_GT(value.height(), 2 * value.property("font").value<QFont>().pointSizeF());
  EXPECT_GE(fact.height(), value.height() + 18);
  scene.keep("settings-service-long-fact");
}

// A service that does not answer, whether it never did or its process was
// killed after it ran, reads as the sidebar has it: not running, with
// "Start it", no address, and no road by which a phone would reach it.
// "Start it" brings it up, and the section says so while it starts.
TEST(SettingsPaneTest, AServiceThatDoesNotAnswerReadsAsNotRunningAndOffersToStartIt) {
  const struct {
    const char* why;
    bool ran;
  } kCases[] = {{"it never answered", false}, {"it was killed after it ran", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PaneWorld panes;
    if (c.ran) {
      json reply = ModelWorld::statusReply(1);
      reply["addresses"] = {"192.168.1.20:8645"};
      reply["listen_port"] = 8645;
      reply["fingerprint"] = "1a2b-3c4d-5e6f-7a8b";
      panes.serve(reply);
    }
    panes.model().visit(Spot::Pane::settings, Spot::Section::service);
    auto& scene = panes.show("SettingsPane", kSettingsPage);
    if (c.ran) {
      ASSERT_EQ("Started outside this app. It keeps running after Quit.", scene.text("service-state"));
      panes.world.down();
      panes.model().refresh();
    }
    EXPECT_EQ("Not answering.", scene.text("service-state"));
    EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("service-state").rgba());
    ASSERT_TRUE(settingsShown(scene, "service-start"));
    EXPECT_EQ("Start it", scene.text("label", &scene.find("service-start")));
    EXPECT_FALSE(settingsShown(scene, "service-install"));
    EXPECT_FALSE(settingsShown(scene, "service-reinstall"));
    for (const char* fact :
         {"fact-listening-on", "fact-daemon", "fact-fingerprint", "fact-post-quantum", "fact-away-road"}) {
      EXPECT_EQ("—", scene.text("value", &scene.find(fact))) << fact;
    }
    EXPECT_FALSE(settingsShown(scene, "service-error"));
    if (!c.ran) {
      scene.keep("settings-service-down");
      panes.show("SettingsPane", kSettingsPage, true).keep("settings-service-down-dark");
    }

    auto& again = panes.show("SettingsPane", kSettingsPage);
    again.click(again.find("service-start"));
    EXPECT_EQ(1u, panes.world.processes.runs.size());  // "init --quiet"
    ASSERT_TRUE(panes.model().starting());
    EXPECT_EQ("Starting the service.", again.text("service-state"));
    for (const char* button : {"service-start", "service-install", "service-reinstall"}) {
      EXPECT_FALSE(settingsShown(again, button)) << button;
    }
  }
}

// On a home of the app's own the service runs while the app does, and no
// install is offered: a line says why instead. The state says the one thing
// that is so: the app's own child runs for this session, a service started
// by hand keeps running after Quit.
TEST(SettingsPaneTest, OnAHomeOfItsOwnNoInstallIsOfferedAndALineSaysWhy) {
  for (const bool own : {false, true}) {
    for (const bool child : {true, false}) {
      SCOPED_TRACE(own ? "a home of its own" : "the usual home");
      SCOPED_TRACE(child ? "the app's own child" : "a service started by hand");
      ModelWorld::Options options;
      options.ownHome = own;
      PaneWorld panes(options);
      if (child) {
        panes.world.supervisor().runForThisSession();
      }
      panes.serve(ModelWorld::statusReply(1));
      panes.model().visit(Spot::Pane::settings, Spot::Section::service);
      auto& scene = panes.show("SettingsPane", kSettingsPage);
      EXPECT_EQ(child ? "Running for this session only." : "Started outside this app. It keeps running after Quit.",
                scene.text("service-state"));
      EXPECT_EQ(!own, settingsShown(scene, "service-install"));
      EXPECT_EQ(own, settingsShown(scene, "service-own-home"));
      if (own) {
        EXPECT_TRUE(scene.text("service-own-home").contains("VELLACORT_HOME"));
        EXPECT_EQ(!child, scene.text("service-own-home").contains("keeps running after Quit"));
        if (child) {
          scene.keep("settings-service-own-home");
        }
      }
    }
  }
}

// On a home of its own the line says whether the service ends with the app:
// one the app started as its child runs while the app does; one started
// otherwise (by hand) keeps running after Quit, and so does a child's place
// once that child has ended and another service answers.
TEST(SettingsPaneTest, OnAHomeOfItsOwnTheLineSaysWhetherTheServiceEndsWithTheApp) {
  for (const bool child : {true, false}) {
    SCOPED_TRACE(child ? "the app's own child" : "started by hand");
    ModelWorld::Options options;
    options.ownHome = true;
    PaneWorld panes(options);
    if (child) {
      panes.world.supervisor().runForThisSession();
      ASSERT_EQ(1u, panes.world.processes.starts.size());
    }
    panes.serve(ModelWorld::statusReply(1));
    EXPECT_EQ(child, panes.model().serviceIsOwnChild());
    panes.model().visit(Spot::Pane::settings, Spot::Section::service);
    auto& scene = panes.show("SettingsPane", kSettingsPage);
    ASSERT_TRUE(settingsShown(scene, "service-own-home"));
    const QString line = scene.text("service-own-home");
    EXPECT_TRUE(line.contains("VELLACORT_HOME"));
    EXPECT_EQ(child, line.contains("the service runs while the app does")) << line.toStdString();
    EXPECT_EQ(!child, line.contains("keeps running after Quit")) << line.toStdString();
    if (!child) {
      scene.keep("settings-service-own-home-by-hand");
      continue;
    }
    *panes.world.processes.childEnded = true;
    panes.world.supervisor().checkChild();
    panes.serve(ModelWorld::statusReply(1));
    EXPECT_FALSE(panes.model().serviceIsOwnChild());
    auto& after = panes.show("SettingsPane", kSettingsPage);
    EXPECT_TRUE(after.text("service-own-home").contains("keeps running after Quit"));
  }
}

// An install the system refuses shows the model's sentence, and the service
// it runs instead keeps the section reading as running for this session.
TEST(SettingsPaneTest, AnInstallTheSystemRefusesShowsItsErrorAndRunsForThisSession) {
  PaneWorld panes;
  panes.world.agent.refusal = "no user manager";
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::service);
  auto& scene = panes.show("SettingsPane", kSettingsPage);
  // Not the app's: it runs on after Quit, until the app starts its own.
  EXPECT_EQ("Started outside this app. It keeps running after Quit.", scene.text("service-state"));
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("service-state").rgba());
  EXPECT_FALSE(settingsShown(scene, "service-start"));
  EXPECT_FALSE(settingsShown(scene, "service-error"));

  scene.click(scene.find("service-install"));
  EXPECT_EQ(1, panes.world.agent.enrolls);
  EXPECT_EQ("Running for this session only.", scene.text("service-state"));
  ASSERT_TRUE(settingsShown(scene, "service-error"));
  EXPECT_EQ(*panes.model().lastError(), scene.text("service-error"));
  EXPECT_TRUE(scene.text("service-error").startsWith("systemd would not install the background service: no user"));
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("service-error").rgba());
  scene.keep("settings-service-error");
  panes.show("SettingsPane", kSettingsPage, true).keep("settings-service-error-dark");
}

}  // namespace
}  // namespace vellacort::app
