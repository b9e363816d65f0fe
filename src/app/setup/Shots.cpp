/*
 * Stages demo states of the app and renders them to images. Each catalogue entry pairs a QML view
 * and a size with a build function, which puts canned replies into a DemoWorld and drives its
 * model to the wanted state. render walks the catalogue in both appearances and hands each staged
 * model to draw, which hosts the view in a temporary engine and window and grabs it. stage runs
 * one entry's build alone, for a caller that has its own world. Within a build, replies have to be
 * in place before the model call that asks for them.
 */
#include "app/setup/Shots.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "app/core/AppModel.hpp"
#include "app/setup/DemoWorld.hpp"
#include "app/setup/SetupViews.hpp"
#include "app/window/Brand.hpp"
#include "app/window/Pointer.hpp"
#include "app/window/Views.hpp"

namespace vellacort::app::Shots {
namespace {

using nlohmann::json;

// Wall-clock seconds since the Unix epoch, the unit of every expires_at and at value below.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// kDemoLink is the pairing link shown on the scan shot, with a fixed token.
constexpr const char* kDemoLink =
    "vellacort://pair?v=1&d=vellacort-a1b2&h=192.168.100.36&p=8646&t=5f0c2a9e7d41b36c8e12f4a07b95d3c6"
    "&f=a1b2-c3d4-e5f6-0718";

// Built once and returned by reference. The times are fixed text and do not follow the clock a
// shot is staged with.
const std::vector<std::string>& demoJournal() {
  static const std::vector<std::string> lines = {
      "2026-08-29 13:41:02 started listen=127.0.0.1,192.168.100.36",
      "2026-08-29 13:41:44 paired device=phone-a3f2b19c",
      "2026-08-29 13:42:10 secrets added=gmail,sheets count=2 device=phone-a3f2b19c",
      "2026-08-29 13:44:09 raised client=claude credential=sheets operation=http.request request=r7f21",
      "2026-08-29 13:44:51 approved client=claude credential=sheets device=phone-a3f2b19c request=r7f21",
      "2026-08-29 13:44:52 spent client=claude credential=sheets request=r7f21",
      "2026-08-29 14:02:03 raised client=codex credential=gmail operation=gmail.send request=r90ab77",
      "2026-08-29 14:02:31 denied client=codex request=r90ab77",
      "2026-08-29 14:19:40 raised client=openclaw credential=gmail operation=http.request request=rc41d0",
      "2026-08-29 14:19:58 approved client=openclaw credential=gmail device=phone-a3f2b19c request=rc41d0",
      "2026-08-29 14:26:11 raised client=hermes credential=sheets operation=http.request request=rd82e1",
      "2026-08-29 14:26:34 approved client=hermes credential=sheets device=phone-a3f2b19c request=rd82e1",
      "2026-08-29 14:41:02 raised client=pi credential=gmail operation=http.request request=re19c4",
      "2026-08-29 14:41:19 approved client=pi credential=gmail device=phone-a3f2b19c request=re19c4",
      "2026-08-29 15:03:55 raised client=omp credential=sheets operation=http.request request=rf2a08",
      "2026-08-29 15:04:20 spent client=omp credential=sheets request=rf2a08",
      "2026-08-29 15:22:18 raised credential=gmail operation=http.request request=rg7b31",
      "2026-08-29 15:22:44 approved credential=gmail device=phone-a3f2b19c request=rg7b31",
      "2026-08-29 15:31:07 nudged kind=secret nudge=n41c9de20",
  };
  return lines;
}

// Each call returns a new value, so a shot can change its own status without touching another's.
// The extra pair of braces around the device makes devices an array holding one object; with one
// pair fewer, nlohmann would build a bare object.
json demoStatus() {
  return {{"ok", true},
          {"daemon_id", "vellacort-a1b2"},
          {"host", "demo-laptop"},
          {"fingerprint", "a1b2-c3d4-e5f6-0718"},
          {"devices",
           {{{"device_id", "phone-a3f2b19c"},
             {"name", "Orvel"},
             {"fingerprint", "9156-dd09-bc0a-1897"},
             {"cloud", true},
             {"sealed", true}}}},
          {"secrets", {"gmail", "sheets"}},
          {"pending", 0},
          {"credentials_held", 0},
          {"addresses", {"192.168.100.36:8645"}},
          {"listen_port", 8645},
          {"fingerprint_pq", "7c1e-0a9f-b2d4-3e58"},
          {"cloud", {{"enabled", true}, {"connected", true}, {"error", ""}}},
          {"max_phones", 1}};
}

// wiring puts the demo's agent states in place: both agents stand in for
// those found here, so nothing of the person's own files is read.
void wiring(AppModel& model, Wired claudeCode, Wired codex) {
  model.setWiringShown(std::vector<Agent>{Agent::claudeCode, Agent::codex});
  model.setWired({{QString::fromStdString(Agents::id(Agent::claudeCode)), std::move(claudeCode)},
                  {QString::fromStdString(Agents::id(Agent::codex)), std::move(codex)}});
}

// idle fills `world` with the idle demo: one phone, two secrets, the
// journal, three connected clients and Claude Code wired.
void idle(DemoWorld& world, std::int64_t now) {
  // The model is not refreshed here, so a caller can still change the replies and then refresh
  // once.
  wiring(world.model(), Wired::configured(), Wired::absent());
  world.replies["status"] = demoStatus();
  world.replies["journal.tail"] = {{"ok", true}, {"lines", demoJournal()}};
  // The at values lie 2, 40 and 7200 seconds before now, so the last client was seen two hours ago
  // and is marked not live.
  world.replies["clients"] = {
      {"ok", true},
      {"clients",
       {{{"client", ""}, {"agent", "vellacort-app"}, {"scope", "admin"}, {"at", now - 2}, {"live", true}},
        {{"client", "claude"}, {"agent", "vellacort-mcp"}, {"scope", "agent"}, {"at", now - 40}, {"live", true}},
        {{"client", "codex"}, {"agent", "vellacort-mcp"}, {"scope", "agent"}, {"at", now - 7200}, {"live", false}}}}};
}

// Stages one request awaiting an answer. The pending count of 1 has to agree with the single entry
// under request.pending, whose expiry lies 214 seconds ahead, or 3 minutes 34 seconds. Like idle,
// it leaves the refresh to the caller.
void waiting(DemoWorld& world, std::int64_t now) {
  json status = demoStatus();
  status["pending"] = 1;
  status["credentials_held"] = 1;
  world.replies["status"] = status;
  world.installed = false;
  world.replies["journal.tail"] = {{"ok", true}, {"lines", demoJournal()}};
  world.replies["request.pending"] = {{"ok", true},
                                      {"requests",
                                       {{{"id", "r7f21c04"},
                                         {"summary", "http.request · sheets — read this month's invoice rows"},
                                         {"credential", "sheets"},
                                         {"expires_at", now + 214}}}}};
}

// A service that answers but reports no devices and no secrets, as before any setup.
void fresh(DemoWorld& world) { world.replies["status"] = {{"ok", true}, {"host", "demo-laptop"}}; }

struct Shot {
  // Both the file name and the key stage looks up, so it has to be unique: a second entry of the
  // same name would overwrite the first one's images and never be staged.
  const char* name;
  const char* view;
  QSize size;
  // When false, draw takes the height from the view itself and ignores the height in size.
  bool pin;
  // build fills a new world and brings its model to the shot's state.
  std::function<void(DemoWorld&, std::int64_t)> build;
};

// The list is built anew on each call, but no world is touched until an entry's build runs.
// Helpers are captured by value because the returned functions outlive this call; a capture by
// reference would dangle. A new entry adds two images, so kImages has to rise with it: 26 entries
// in two appearances make 52.
std::vector<Shot> catalogue() {
  using Step = Onboarding::Step;
  // Main window shots on the idle demo. `then` runs after the refresh, so it acts on a model that
  // has already been asked to read the replies.
  const auto window = [](const char* name, std::function<void(AppModel&)> then, QSize size = {960, 640}) {
    return Shot{name, "MainView", size, true, [then](DemoWorld& world, std::int64_t now) {
                  idle(world, now);
                  world.model().refresh();
                  then(world.model());
                }};
  };
  // Unlike `window`, this neither fills nor refreshes the world, so each setup build does both.
  const auto setup = [](const char* name, std::function<void(DemoWorld&, std::int64_t)> build) {
    return Shot{name, "SetupView", {720, 560}, true, std::move(build)};
  };
  // The flow is set after the refresh, so the step given here has the last word. Replies meant for
  // that refresh must be changed before calling this.
  const auto at = [](DemoWorld& world, Step step) {
    world.model().refresh();
    world.model().setFlow(Onboarding(step, Onboarding::Mode::firstRun));
  };
  // Keeps idle's phone but replaces its two secrets with a single one.
  const auto arrived = [](DemoWorld& world, std::int64_t now) {
    idle(world, now);
    world.replies["status"]["secrets"] = {"demo"};
  };
  // Runs a whole trial to its approval. The step is a parameter because the passed and the done
  // shots differ only in where the flow stands.
  const auto passed = [arrived, at](DemoWorld& world, std::int64_t now, Step step) {
    arrived(world, now);
    at(world, step);
    world.replies["request"] = {{"ok", true}, {"request_id", "r7f21c04"}, {"expires_at", now + 180}};
    // Starting the trial with the clock four seconds back and then returning it to now puts four
    // seconds between the request and its approval.
    world.moveTo(now - 4);
    world.model().runTrial();
    world.moveTo(now);
    // The approval has to be in place before the tick, which gives the model its turn to notice
    // it.
    world.replies["poll"] = {{"ok", true}, {"state", "approved"}};
    world.tick();
  };
  return {
      {"menubar-idle",
       "PopoverView",
       {300, 420},
       false,
       [](DemoWorld& world, std::int64_t now) {
         idle(world, now);
         world.model().refresh();
       }},
      {"menubar-waiting",
       "PopoverView",
       {300, 440},
       false,
       [](DemoWorld& world, std::int64_t now) {
         waiting(world, now);
         world.model().refresh();
       }},
      window("window-home", [](AppModel&) {}),
      {"window-waiting",
       "MainView",
       {960, 640},
       true,
       [](DemoWorld& world, std::int64_t now) {
         // Written out in full because the `window` helper always fills the world with the idle
         // demo.
         waiting(world, now);
         world.model().refresh();
       }},
      window("window-home-concise", [](AppModel& model) { model.setPlainLog(false); }),
      window("window-home-list", [](AppModel& model) { model.setPhonePreview(false); }),
      window("window-secrets", [](AppModel& model) { model.visit(Spot::Pane::secrets); }),
      window("window-settings-devices",
             [](AppModel& model) { model.visit(Spot::Pane::settings, Spot::Section::devices); }),
      window("window-settings-mcp", [](AppModel& model) { model.visit(Spot::Pane::settings, Spot::Section::mcp); }),
      window("window-settings-customization",
             [](AppModel& model) { model.visit(Spot::Pane::settings, Spot::Section::customization); }),
      window("window-settings-service",
             [](AppModel& model) { model.visit(Spot::Pane::settings, Spot::Section::service); }),
      {"window-settings-mcp-unwired",
       "MainView",
       {960, 640},
       true,
       [](DemoWorld& world, std::int64_t now) {
         idle(world, now);
         json& clients = world.replies["clients"]["clients"];
         // Drops every client but the first, the app's own entry, so three become one and no agent
         // is left in the list.
         clients.erase(clients.begin() + 1, clients.end());
         // Replaces the wiring idle has just set, in which Claude Code was configured.
         wiring(world.model(), Wired::absent(), Wired::absent());
         world.model().refresh();
         world.model().visit(Spot::Pane::settings, Spot::Section::mcp);
       }},
      window("window-settings-mcp-small",
             [](AppModel& model) { model.visit(Spot::Pane::settings, Spot::Section::mcp); }, {820, 560}),
      window("window-settings-mcp-copy",
             [](AppModel& model) {
               model.visit(Spot::Pane::settings, Spot::Section::mcp);
               model.setShowCopy(true);
               model.setWiringSaid({{QString::fromStdString(Agents::id(Agent::codex)),
                                     QStringLiteral("A new codex session picks it up.")}});
               // idle left Codex absent, which would not fit the message above about a new codex
               // session, so both agents are set as configured.
               wiring(model, Wired::configured(), Wired::configured());
             }),
      window("window-folded", [](AppModel& model) { model.setSidebarOpen(false); }),
      setup("setup-1-welcome",
            [](DemoWorld& world, std::int64_t) {
              // No step is set for this shot, so the flow stays wherever the model has it after
              // the refresh.
              fresh(world);
              world.model().refresh();
            }),
      setup("setup-2-pair-open",
            [at](DemoWorld& world, std::int64_t) {
              fresh(world);
              at(world, Step::pair);
            }),
      setup("setup-3-pair-scan",
            [at](DemoWorld& world, std::int64_t now) {
              idle(world, now);
              // Takes idle's phone away, since pairing is still to come. It is an explicit empty
              // array because assigning {} would store null in nlohmann's json.
              world.replies["status"]["devices"] = json::array();
              world.replies["pair.open"] = {{"ok", true}, {"url", kDemoLink}};
              at(world, Step::pair);
              world.model().openPairing();
            }),
      setup("setup-4-pair-tap",
            [at](DemoWorld& world, std::int64_t now) {
              idle(world, now);
              world.replies["status"]["devices"] = json::array();
              world.replies["pair.open"] = {{"ok", true}, {"url", kDemoLink}};
              // This reply and the tick after openPairing are all that differs from the scan shot;
              // together they bring the model from showing the link to a phone's offer with its
              // code.
              world.replies["pair.status"] = {{"ok", true}, {"state", "offered"}, {"code", "47"}, {"name", "Orvel"}};
              at(world, Step::pair);
              world.model().openPairing();
              world.tick();
            }),
      setup("setup-5-secret-waiting",
            [at](DemoWorld& world, std::int64_t now) {
              idle(world, now);
              // The phone stays paired and only the secrets are emptied, so the flow has something
              // left to wait for.
              world.replies["status"]["secrets"] = json::array();
              at(world, Step::secret);
            }),
      setup("setup-6-secret-arrived",
            [at, arrived](DemoWorld& world, std::int64_t now) {
              arrived(world, now);
              at(world, Step::secret);
            }),
      setup("setup-7-test-ready",
            [at, arrived](DemoWorld& world, std::int64_t now) {
              arrived(world, now);
              at(world, Step::test);
            }),
      setup("setup-8-test-waiting",
            [at, arrived](DemoWorld& world, std::int64_t now) {
              arrived(world, now);
              at(world, Step::test);
              // The trial starts 12 seconds before now and expires 168 seconds after it, which
              // makes a request of 180 seconds. No approval is supplied and no tick follows, so it
              // stays open.
              world.replies["request"] = {{"ok", true}, {"request_id", "r7f21c04"}, {"expires_at", now + 168}};
              world.moveTo(now - 12);
              world.model().runTrial();
              world.moveTo(now);
            }),
      setup("setup-9-test-passed", [passed](DemoWorld& world, std::int64_t now) { passed(world, now, Step::test); }),
      setup("setup-10-done", [passed](DemoWorld& world, std::int64_t now) { passed(world, now, Step::done); }),
      setup("setup-11-done-skipped",
            [at, arrived](DemoWorld& world, std::int64_t now) {
              arrived(world, now);
              at(world, Step::secret);
              // Built apart from the model's flow so that both skips are recorded before the model
              // sees it. The first skip passes over the secret and the second the round trip,
              // which gives the closing sentence both names.
              Onboarding flow(Step::secret, Onboarding::Mode::firstRun);
              flow.skip();
              flow.skip();
              world.model().setFlow(flow);
            }),
  };
}

}  // namespace

// The final 1 overwrites values already in the environment, so a desktop's own platform or scale
// setting does not alter the images. Qt reads these while starting up, so setting them later has
// no effect.
void prepare() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("QT_SCALE_FACTOR", "2", 1);
}

// Names are matched exactly and the first match is built. With an unknown name the world is left
// untouched.
bool stage(const std::string& shot, DemoWorld& world, std::int64_t now) {
  for (const Shot& one : catalogue()) {
    if (shot == one.name) {
      one.build(world, now);
      return true;
    }
  }
  return false;
}

// Every call makes its own engine and window, so no QML state passes from one image to the next.
// The model is only borrowed and has to outlive the call. A null image means the view could not be
// created.
QImage draw(const QString& view, const QString& setup, AppModel& model, QSize size, bool pin, bool dark) {
  // Repeated here because a caller may stage a world and draw it without going through render.
  SetupViews::registerTypes();
  QQmlEngine engine;
  // The generated QML says `app: model`, and this is the name it resolves to, so it has to be set
  // before the component is created.
  engine.rootContext()->setContextProperty("model", &model);
  // Appearance and animation are settled before the view exists, so its bindings start out with
  // the final values.
  Views::brand(engine).setDark(dark);
  Views::pointer(engine).setAnimate(false);
  const double grey = dark ? kDarkGround : kLightGround;
  QQuickWindow window;
  window.setColor(QColor::fromRgbF(grey, grey, grey));
  QQmlComponent component(&engine);
  // For a pinned MainView of 960 by 640 this gives Item { MainView { id: shown; width: 960;
  // height: 640; app: model; rendering: true } }. Unpinned, the height is left out so that the
  // view can size itself. `view` and `setup` are pasted in as source, so they have to be valid
  // QML.
  const QString qml = "import QtQuick\nItem { " + view + " { id: shown; width: " + QString::number(size.width()) +
                      (pin ? "; height: " + QString::number(size.height()) : QString()) + "; " + setup + " } }";
  // QML looks up types in the folder of the document's URL, so placing this text in the views'
  // folder lets it name a view without importing it. No file called Shot.qml has to exist there.
  component.setData(qml.toUtf8(), QUrl(QString::fromLatin1(Views::kFolder) + "Shot.qml"));
  // Declared after the engine, component and window, so the item tree is destroyed before them.
  std::unique_ptr<QObject> made(component.create());
  auto* holder = qobject_cast<QQuickItem*>(made.get());
  // Bad QML or a view that fails to load ends here with a null image.
  if (holder == nullptr || holder->childItems().isEmpty()) {
    return {};
  }
  QQuickItem* shown = holder->childItems().front();
  // Rounded up so a fractional height does not lose its last strip: 411.2 becomes 412.
  const int height = pin ? size.height() : static_cast<int>(std::ceil(shown->implicitHeight()));
  if (!pin) {
    shown->setHeight(height);
  }
  // This sets only the visual parent, which puts the item in the window's scene; `made` still owns
  // it.
  holder->setParentItem(window.contentItem());
  holder->setClip(true);
  holder->setSize(QSizeF(size.width(), height));
  window.resize(size.width(), height);
  window.show();
  // processEvents handles what is queued and returns without waiting, and handling one event can
  // queue another, so several passes give bindings and layout time to settle before the grab.
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::processEvents();
  }
  // The grab is in device pixels: at a scale of 2, a 960 by 640 window gives an image of 1920 by
  // 1280.
  QImage image = window.grabWindow();
  window.hide();
  return image;
}

int render(const std::string& dir) {
  SetupViews::registerTypes();
  const QString folder = QString::fromStdString(dir);
  QDir().mkpath(folder);
  int written = 0;
  for (const Shot& shot : catalogue()) {
    for (const bool dark : {false, true}) {
      // The light image keeps the bare name, so window-home gives window-home.png and
      // window-home-dark.png.
      const std::string name = std::string(shot.name) + (dark ? "-dark" : "");
      // A new world for each appearance, because a build changes its model and the dark image must
      // not start from what the light one left.
      DemoWorld world(nowSeconds());
      shot.build(world, nowSeconds());
      // MainView gets `app: model; rendering: true`, SetupView gets `app: model; still: true`, and
      // PopoverView only `app: model`. A property named here must exist on that view, or the
      // component fails to load.
      const QString setup = QString("app: model") + (QString(shot.view) == "MainView"    ? "; rendering: true"
                                                     : QString(shot.view) == "SetupView" ? "; still: true"
                                                                                         : "");
      const QImage image = draw(shot.view, setup, world.model(), shot.size, shot.pin, dark);
      // One failed screen is reported and left out of the count, and the run goes on with the
      // rest.
      if (image.isNull()) {
        std::cout << "could not render " << name << "\n";
        continue;
      }
      // Only a file that was really saved counts, so the result can be lower than kImages.
      if (image.save(folder + "/" + QString::fromStdString(name) + ".png", "PNG")) {
        ++written;
      }
    }
  }
  std::cout << "wrote " << written << " images (every screen light and dark) to " << dir << std::endl;
  return written;
}

}  // namespace vellacort::app::Shots
