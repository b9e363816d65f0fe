// What a screen reader is given of the app's three windows, walked over the
// live windows as an assistive tool walks them: the main window's pages,
// the setup window's screens up to the pairing code, and the tray's
// popover. Each says its headline and sentence as static text under its
// identifier, names what it draws, hears each button once by its name, and
// leaves out what the person is not shown.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickWindow>

#include "app/setup/Popover.hpp"
#include "app/setup/SetupViews.hpp"
#include "app/window/Windows.hpp"
#include "support/AccessibleTree.hpp"
#include "support/ModelWorld.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using testing::AccessibleTree;
using testing::ModelWorld;
using testing::waitFor;

constexpr const char* kScanLink = "vellacort://pair?v=1&d=vellacort-a1b2&h=192.168.100.36&p=8646&t=00&f=a1b2";

// A model whose service answers with `phones` phones paired, its service
// program at hand and both agents standing in for those found here.
struct AccessibleTreeTest : ::testing::Test {
  static ModelWorld::Options found() {
    ModelWorld::Options options;
    options.serviceProgram = testing::serviceBinary();
    return options;
  }
  AccessibleTreeTest() {
    SetupViews::registerTypes();
    model().setWiringShown(std::vector<Agent>{Agent::claudeCode, Agent::codex});
    model().setPhonePreview(false);
  }
  void serve(int phones) {
    world.up(ModelWorld::statusReply(phones));
    model().refresh();
  }
  AppModel& model() { return world.model(); }

  // heard walks the window showing `file` once its views have settled.
  static AccessibleTree heard(const char* file) {
    QQuickWindow* view = AccessibleTree::viewOf(QString::fromLatin1(file));
    if (view == nullptr) {
      throw std::runtime_error(std::string("no window shows ") + file);
    }
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    return AccessibleTree(*view);
  }

  // expectText says that `id` is heard as static text saying `words`.
  static void expectText(const AccessibleTree& tree, const char* id, const QString& words) {
    const auto one = tree.of(QString::fromLatin1(id));
    ASSERT_TRUE(one.has_value()) << id << " is not heard";
    EXPECT_EQ(QAccessible::StaticText, one->role) << id;
    EXPECT_EQ(words, one->name) << id;
  }
  // expectButton says that `id` is heard as a button named `name`, once.
  static void expectButton(const AccessibleTree& tree, const char* id, const QString& name) {
    const auto one = tree.of(QString::fromLatin1(id));
    ASSERT_TRUE(one.has_value()) << id << " is not heard";
    EXPECT_EQ(QAccessible::Button, one->role) << id;
    EXPECT_EQ(name, one->name) << id;
    EXPECT_EQ(0, one->children) << id << "'s label is heard again inside it";
  }
  // expectAllHeard says every word the window draws is heard.
  static void expectAllHeard(const AccessibleTree& tree, const char* where) {
    EXPECT_EQ(QStringList(), tree.unheard()) << where;
  }

  ModelWorld world{found()};
};

TEST_F(AccessibleTreeTest, TheMainWindowSaysEachPageAndNamesItsParts) {
  serve(1);
  Windows windows{model(), true};
  windows.present(windows.mainWindow());
  ASSERT_TRUE(waitFor([&] { return windows.existingMain()->isVisible(); }));

  const AccessibleTree home = heard("MainView.qml");
  expectText(home, "page-headline", model().headline());
  expectText(home, "home-detail", model().detail());
  EXPECT_EQ("Nothing to approve", model().headline());
  // Combined: one object each, nothing heard twice inside.
  expectText(home, "home-vault", "Vault, None yet.");
  EXPECT_EQ(0, home.of("home-vault")->children);
  expectText(home, "sidebar-brand", "Vellacort, this computer");
  EXPECT_EQ(0, home.of("sidebar-brand")->children);
  for (const auto& [id, name] : {std::pair{"sidebar-home", "Home"},
                                 {"sidebar-secrets", "Secrets"},
                                 {"sidebar-settings", "Settings"},
                                 {"chrome-back", "Back"},
                                 {"quick-trial", "Test pairing"}}) {
    expectButton(home, id, QString::fromLatin1(name));
  }
  expectText(home, "sidebar-state-text", "Running");
  expectAllHeard(home, "home");

  model().visit(Spot::Pane::settings, Spot::Section::mcp);
  const AccessibleTree mcp = heard("MainView.qml");
  for (const auto& [id, name] : {std::pair{"settings-devices", "Devices"},
                                 {"settings-mcp", "MCP"},
                                 {"settings-customization", "Customization"},
                                 {"settings-service", "Background service"},
                                 {"mcp-configure-claudeCode", "Configure"},
                                 {"mcp-configure-codex", "Configure"}}) {
    expectButton(mcp, id, QString::fromLatin1(name));
  }
  expectText(mcp, "mcp-copy-claudeCode-text", model().mcpCommand(Agent::claudeCode));
  expectText(mcp, "mcp-copy-codex-text", model().mcpCommand(Agent::codex));
  // Copy stays out of hearing while it is out of sight.
  EXPECT_FALSE(mcp.of("mcp-copy-claudeCode").has_value());
  expectAllHeard(mcp, "settings, MCP");
  // No page is left unnamed in the hearing of the rest of the settings.
  for (const Spot::Section section : {Spot::Section::devices, Spot::Section::customization, Spot::Section::service}) {
    model().visit(Spot::Pane::settings, section);
    expectAllHeard(heard("MainView.qml"), "a settings section");
  }
  model().visit(Spot::Pane::secrets, std::nullopt);
  expectAllHeard(heard("MainView.qml"), "secrets");
}

TEST_F(AccessibleTreeTest, TheSetupWindowSaysEachScreenAndNamesThePairingCode) {
  serve(0);
  world.service->replies["pair.open"] = {{"ok", true}, {"url", kScanLink}};
  Windows windows{model(), true};
  windows.openOnLaunch();
  ASSERT_TRUE(waitFor([&] { return windows.existingSetup() != nullptr && windows.existingSetup()->isVisible(); }));

  const AccessibleTree welcome = heard("SetupView.qml");
  expectText(welcome, "welcome-title", "Welcome to Vellacort");
  expectButton(welcome, "get-started", "Get started");
  expectAllHeard(welcome, "welcome");
  // The film is a picture: the words it draws are not read out as if the
  // window said them.
  QQuickItem* film = welcome.drawn("welcome-film");
  ASSERT_NE(film, nullptr);
  EXPECT_FALSE(welcome.heardAny(*film));

  model().advanceSetup();
  const AccessibleTree opening = heard("SetupView.qml");
  expectText(opening, "pair-title", "Pair your phone");
  expectText(opening, "pair-said", "Install Vellacort on your iPhone, then come back here.");
  expectButton(opening, "open-pairing", "Put a QR on the screen");
  expectAllHeard(opening, "pair");

  model().openPairing();
  ASSERT_EQ(PairingState::Kind::waiting, model().pairing().kind);
  const AccessibleTree scan = heard("SetupView.qml");
  const auto code = scan.of("pair-qr");
  ASSERT_TRUE(code.has_value()) << "the pairing code is not heard";
  EXPECT_EQ(QAccessible::Graphic, code->role);
  EXPECT_EQ("Pairing code: scan it with Vellacort on the phone", code->name);
  expectText(scan, "pair-scan-title", "Scan this");
  // Each step one line, its number first, in order.
  const QStringList steps{"1. Open Vellacort on the iPhone.", "2. Tap Pair a computer, point the camera here.",
                          "3. Three numbers come up. This screen says which."};
  QStringList said;
  for (const auto& one : scan.all()) {
    if (steps.contains(one.name)) {
      EXPECT_EQ(QAccessible::StaticText, one.role) << one.name.toStdString();
      EXPECT_EQ(0, one.children) << one.name.toStdString();
      said.append(one.name);
    }
  }
  EXPECT_EQ(steps, said);
  expectButton(scan, "cancel-pairing", "Cancel");
  // The opening's words are not heard behind the code.
  EXPECT_FALSE(scan.of("pair-title").has_value());
  expectAllHeard(scan, "scan");
}

TEST_F(AccessibleTreeTest, ThePopoverSaysTheStateItShows) {
  serve(1);
  Popover popover(model());
  popover.toggle(QRect());
  const AccessibleTree tree = heard("PopoverView.qml");
  expectText(tree, "popover-headline", model().headline());
  expectText(tree, "popover-detail", model().detail());
  expectButton(tree, "popover-open", "Open Vellacort");
  expectButton(tree, "popover-quit", "Quit");
  expectAllHeard(tree, "popover");
}

}  // namespace
}  // namespace vellacort::app

namespace vellacort::app {
namespace {

using testing::AccessibleTree;
using testing::ModelWorld;
using testing::waitFor;

// What a screen reader hears of state, as well as words: a dimmed button
// is disabled, each half of a two-way switch is a radio button checked
// while it is on, the page and section shown are selected, each Forget
// names its phone, and a folded sidebar is neither heard nor reached.
struct AccessibleStateTest : AccessibleTreeTest {
  static testing::Heard one(const AccessibleTree& tree, const char* id) {
    const auto found = tree.of(QString::fromLatin1(id));
    if (!found) {
      ADD_FAILURE() << id << " is not heard";
      return {};
    }
    return *found;
  }
};

TEST_F(AccessibleStateTest, TheHomePageSaysWhichButtonsAreDimmedAndWhichPageIsShown) {
  // Two phones, no secret: nothing to test pairing with.
  serve(2);
  Windows windows{model(), true};
  windows.present(windows.mainWindow());
  ASSERT_TRUE(waitFor([&] { return windows.existingMain()->isVisible(); }));

  const AccessibleTree home = heard("MainView.qml");
  EXPECT_TRUE(one(home, "quick-trial").state.disabled) << "a dimmed Test pairing is heard enabled";
  EXPECT_FALSE(one(home, "quick-secret").state.disabled);
  EXPECT_EQ(!model().canPairAnother(), static_cast<bool>(one(home, "quick-phone").state.disabled));
  EXPECT_TRUE(one(home, "sidebar-home").state.selected);
  EXPECT_FALSE(one(home, "sidebar-secrets").state.selected);
  EXPECT_FALSE(one(home, "sidebar-settings").state.selected);

  model().visit(Spot::Pane::settings, Spot::Section::devices);
  const AccessibleTree devices = heard("MainView.qml");
  EXPECT_TRUE(one(devices, "sidebar-settings").state.selected);
  EXPECT_FALSE(one(devices, "sidebar-home").state.selected);
  EXPECT_TRUE(one(devices, "settings-devices").state.selected);
  EXPECT_FALSE(one(devices, "settings-mcp").state.selected);
  QStringList forgets;
  for (const auto& each : devices.all()) {
    if (each.id == "device-forget") {
      EXPECT_EQ(QAccessible::Button, each.role);
      forgets.append(each.name);
    }
  }
  EXPECT_EQ(QStringList({"Forget phone 0", "Forget phone 1"}), forgets);

  model().visit(Spot::Pane::settings, Spot::Section::customization);
  const AccessibleTree switches = heard("MainView.qml");
  for (const auto& [id, on] :
       {std::pair{"log-plain", true}, {"log-concise", false}, {"preview-phone", false}, {"preview-list", true}}) {
    SCOPED_TRACE(id);
    const auto half = one(switches, id);
    EXPECT_EQ(QAccessible::RadioButton, half.role);
    EXPECT_TRUE(half.state.checkable);
    EXPECT_EQ(on, static_cast<bool>(half.state.checked));
  }
}

TEST_F(AccessibleStateTest, AFoldedSidebarIsNeitherHeardNorReachedWithTab) {
  serve(1);
  Windows windows{model(), true};
  windows.present(windows.mainWindow());
  ASSERT_TRUE(waitFor([&] { return windows.existingMain()->isVisible(); }));
  ASSERT_TRUE(heard("MainView.qml").of("sidebar-home").has_value());

  model().setSidebarOpen(false);
  QQuickWindow* view = AccessibleTree::viewOf("MainView.qml");
  ASSERT_NE(view, nullptr);
  AccessibleTree tree(*view);
  QQuickItem* side = tree.drawn("main-sidebar");
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(waitFor([&] { return side->width() == 0; }));
  const AccessibleTree folded = heard("MainView.qml");
  for (const char* id : {"sidebar-home", "sidebar-secrets", "sidebar-settings", "sidebar-brand"}) {
    EXPECT_FALSE(folded.of(QString::fromLatin1(id)).has_value()) << id << " is heard folded away";
  }
  // Tab goes round the window and never stops inside the sidebar.
  for (QQuickItem *at = view->contentItem()->nextItemInFocusChain(true), *first = at; at != nullptr;) {
    for (const QQuickItem* up = at; up != nullptr; up = up->parentItem()) {
      EXPECT_NE(up, side) << at->objectName().toStdString() << " takes Tab inside the folded sidebar";
    }
    at = at->nextItemInFocusChain(true);
    if (at == first) {
      break;
    }
  }

  model().setSidebarOpen(true);
  EXPECT_TRUE(waitFor([&] { return heard("MainView.qml").of("sidebar-home").has_value(); }));
}

TEST_F(AccessibleStateTest, TheNumberPageSaysWhatToTapWhereTheKeyboardLands) {
  serve(0);
  world.service->replies["pair.open"] = {{"ok", true}, {"url", kScanLink}};
  Windows windows{model(), true};
  windows.openOnLaunch();
  ASSERT_TRUE(waitFor([&] { return windows.existingSetup() != nullptr && windows.existingSetup()->isVisible(); }));
  model().advanceSetup();
  model().openPairing();
  ASSERT_EQ(PairingState::Kind::waiting, model().pairing().kind);
  // A phone's name of 200 characters stays on the page, cut short.
  world.service->replies["pair.status"] = {
      {"ok", true}, {"state", "offered"}, {"code", "33"}, {"name", std::string(200, 'K')}};
  model().start();
  world.scheduler.advance(std::chrono::seconds(2));
  ASSERT_EQ(PairingState::Kind::offered, model().pairing().kind);

  QQuickWindow* view = AccessibleTree::viewOf("SetupView.qml");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor(
      [&] { return view->activeFocusItem() != nullptr && view->activeFocusItem()->objectName() == "cancel-offer"; }));
  const AccessibleTree tap = heard("SetupView.qml");
  const auto code = one(tap, "pair-code");
  EXPECT_EQ("Tap 33 on the phone", code.name);
  const auto cancel = one(tap, "cancel-offer");
  EXPECT_TRUE(cancel.state.focused);
  EXPECT_EQ("Cancel", cancel.name);
  EXPECT_EQ("Tap 33 on the phone", cancel.description);
  QQuickItem* offering = tap.drawn("pair-offering");
  ASSERT_NE(offering, nullptr);
  EXPECT_TRUE(offering->property("truncated").toBool());
  const QRectF drawn = offering->mapRectToScene(QRectF(0, 0, offering->width(), offering->height()));
  EXPECT_GE(drawn.left(), 0);
  EXPECT_LE(drawn.right(), view->width()) << "the phone's name runs off the page";
}

}  // namespace
}  // namespace vellacort::app
