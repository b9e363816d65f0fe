// The setup window from welcome to done as a person goes through it, over
// the app's model and the real service program, with a phone made of the
// kit: every step is a press on the window's own buttons or something the
// phone does (scan the QR the window draws, tap the number it shows,
// announce a secret, approve the test request), and every screen says its
// sentences word for word on the way.
#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <QSystemTrayIcon>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/core/AppModel.hpp"
#include "app/setup/SetupFlow.hpp"
#include "app/setup/SetupViews.hpp"
#include "phone/SecretAnnouncement.hpp"
#include "support/AppPrinters.hpp"
#include "support/KitPhone.hpp"
#include "support/QrReader.hpp"
#include "support/QuickScene.hpp"
#include "support/ServiceModel.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;
using testing::QuickScene;
using Step = Onboarding::Step;

// BriskTicks is the app's own scheduler with the model's ticker beating
// every 100 ms instead of every 2 s: the flow moves on the same ticks as in
// the app, the test only waits less for them. The bring-up's polls keep
// their time, so a slow service start is waited for as the app waits.
class BriskTicks final : public Scheduler {
 public:
  static constexpr std::chrono::milliseconds kBeat{100};

  void after(std::chrono::milliseconds delay, QObject* owner, std::function<void()> work) override {
    Scheduler::qt().after(delay, owner, std::move(work));
  }
  void every(std::chrono::milliseconds interval, QObject* owner, std::function<void()> work) override {
    Scheduler::qt().every(std::min(interval, kBeat), owner, std::move(work));
  }
};

// kFlowLimit bounds a wait for the flow to move on after the phone acts: it
// moves at the model's next tick (one kBeat) once that tick's status call
// to the real service has come back, which a loaded machine may slow by
// seconds.
constexpr std::chrono::seconds kFlowLimit{15};

// shown tells whether the piece named `name` is drawn now; a screen the
// window has not loaded has no such piece.
bool flowShown(QuickScene& scene, const char* name) {
  const QList<QQuickItem*> found = scene.all(name, nullptr, 1);
  return !found.isEmpty() && found.front()->isVisible() && found.front()->opacity() > 0;
}

// shows tells whether a visible piece of the window says exactly `sentence`.
bool flowShows(QuickScene& scene, const QString& sentence) {
  QList<QQuickItem*> stack{&scene.root()};
  while (!stack.isEmpty()) {
    QQuickItem* item = stack.takeFirst();
    if (!item->isVisible() || item->opacity() <= 0) {
      continue;
    }
    if (item->property("text").toString() == sentence) {
      return true;
    }
    stack += item->childItems();
  }
  return false;
}

void expectShows(QuickScene& scene, const QStringList& sentences) {
  for (const QString& sentence : sentences) {
    EXPECT_TRUE(flowShows(scene, sentence)) << "the window does not say: " << sentence.toStdString();
  }
}

// scanned reads the QR code that `picture` shows in the window, as the
// phone's camera would: the module size from the dark run of the top-left
// finder (seven modules wide), then the centre of every module.
std::optional<std::string> scanned(QuickScene& scene, QQuickItem& picture) {
  const QImage image = scene.grab();
  const QPointF origin = picture.mapToScene(QPointF(0, 0));
  const double side = picture.width();
  const double scale = image.devicePixelRatio();
  auto dark = [&](double x, double y) {
    return qGray(image.pixel(int((origin.x() + x) * scale), int((origin.y() + y) * scale))) < 128;
  };
  int run = 0;
  while (run < side && dark(run + 0.5, 0.5)) {
    ++run;
  }
  if (run == 0) {
    return std::nullopt;
  }
  // A code has 17 + 4 × version modules a side; take the nearest to what
  // the finder measures.
  const long version = std::max(1L, std::lround((side * 7 / run - 17) / 4));
  const auto count = static_cast<std::size_t>(17 + 4 * version);
  service::QrReader::Grid grid(count, std::vector<bool>(count));
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t column = 0; column < count; ++column) {
      grid[row][column] =
          dark((double(column) + 0.5) * side / double(count), (double(row) + 0.5) * side / double(count));
    }
  }
  return service::QrReader::read(grid);
}

TEST(SetupFlowServiceTest, APersonPairsAPhoneAnnouncesASecretAndPassesTheTestRequest) {
  SetupViews::registerTypes();
  BriskTicks ticks;
  testing::ServiceModel service(ticks);
  AppModel& model = service.model();

  // The app's launch work: the ticker, then the service brought up as the
  // supervisor's child; the setup window opens once that has ended.
  bool up = false;
  model.start();
  service.supervisor().bringUp([&] { up = true; });
  ASSERT_TRUE(testing::waitFor([&] { return up; }, 30s));
  ASSERT_TRUE(model.status().running) << model.lastError().value_or("").toStdString();

  testing::SceneOptions options;
  options.size = {720, 560};
  options.objects.append({QStringLiteral("world"), &model});
  QuickScene scene(QStringLiteral("import QtQuick\nSetupView { app: world; property int finishes: 0; "
                                  "onFinish: finishes += 1 }"),
                   options);

  // Welcome: the screen alone, and "Get started".
  EXPECT_FALSE(flowShown(scene, "setup-steps"));
  expectShows(scene, {"Welcome to Vellacort",
                      "Your phone becomes the vault. This computer asks, your face answers, nothing stays here.",
                      "Get started", "Five minutes. Two of them optional."});
  scene.click(scene.find("get-started"));

  // Pair: put the QR on the screen; no button in the footer.
  ASSERT_TRUE(flowShown(scene, "pair-opening"));
  expectShows(scene,
              {"Pair your phone", "Install Vellacort on your iPhone, then come back here.", "Put a QR on the screen"});
  for (const char* none : {"skip", "continue", "open-app"}) {
    EXPECT_FALSE(flowShown(scene, none)) << none;
  }
  scene.click(scene.find("open-pairing"));
  ASSERT_TRUE(flowShown(scene, "pair-scan")) << model.lastError().value_or("").toStdString();
  expectShows(scene, {"Scan this", "Open Vellacort on the iPhone.", "Tap Pair a computer, point the camera here.",
                      "Three numbers come up. This screen says which.", "Cancel"});

  // The phone scans the drawn code and offers its key; the window shows
  // the number to tap, one of the phone's three.
  const auto link = scanned(scene, scene.find("pair-qr"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(model.pairing().url.toStdString(), *link);
  e2e::KitPhone phone("phone-a", "Test phone");
  const auto choices = phone.offer(*link);
  ASSERT_EQ(3u, choices.size());
  ASSERT_TRUE(testing::waitFor([&] { return flowShown(scene, "pair-tap"); }, kFlowLimit));
  expectShows(scene, {"Test phone is offering its key", "Tap this number on the phone",
                      "The wrong one starts over. That is what the three are for."});
  const QString code = scene.text("pair-code");
  EXPECT_EQ(model.pairing().code, code);
  ASSERT_NE(choices.end(), std::find(choices.begin(), choices.end(), code.toStdString())) << code.toStdString();
  phone.confirm(code.toStdString());

  // Secret: the flow moves on by itself once the phone is paired; the
  // window waits for a name, and "Continue" waits with it.
  ASSERT_TRUE(testing::waitFor([&] { return flowShown(scene, "secret-announced"); }, kFlowLimit));
  ASSERT_EQ(1, model.status().phones.size());
  EXPECT_EQ("phone-a", model.status().phones[0].id);
  expectShows(scene,
              {"Put something in the vault", "Anything for now. A fake key you can throw away.",
               "On the phone: the menu, then Secrets.", "Tap +. Name it demo, any value.",
               "Save. Your face unwraps the vault to write.", "Announced here", "waiting", "Skip for now", "Continue"});
  EXPECT_FALSE(scene.find("continue").isEnabled());
  EXPECT_EQ(7, scene.find("dot-2").width());

  const phone::SecretAnnouncement demo{"demo",       "bearer",     {"api.example.com"}, {},
                                       std::nullopt, std::nullopt, std::nullopt};
  phone.road().announce({demo}, 1);
  ASSERT_TRUE(testing::waitFor([&] { return flowShown(scene, "secret-names"); }, kFlowLimit));
  QStringList names;
  for (QQuickItem* item : scene.all("names-name")) {
    names.append(item->property("text").toString());
  }
  EXPECT_EQ(QStringList({"demo"}), names);
  EXPECT_FALSE(flowShown(scene, "secret-waiting"));
  EXPECT_FALSE(flowShown(scene, "skip"));
  ASSERT_TRUE(scene.find("continue").isEnabled());
  scene.click(scene.find("continue"));

  // Test: ask the phone, which finds the request and approves it.
  ASSERT_TRUE(flowShown(scene, "trial-ready"));
  expectShows(scene,
              {"Try it", "A real request, filed the way an agent files one. Nothing happens when you approve it.",
               "Ask my phone", "Skip for now"});
  EXPECT_FALSE(scene.find("continue").isEnabled());
  scene.click(scene.find("run-trial"));
  ASSERT_TRUE(flowShown(scene, "trial-asking")) << model.trial().text.toStdString();
  expectShows(scene, {"Look at your phone", "The request is on it. Approve it with your face."});
  // The request lives three minutes, less whatever second has begun since.
  const QString left = scene.text("trial-left");
  EXPECT_TRUE(left == "3m left" || left == "2m left") << left.toStdString();

  const auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ("vellacort.test", request->operation);
  phone.approve(*request);
  ASSERT_TRUE(testing::waitFor([&] { return flowShown(scene, "trial-passed"); }, kFlowLimit))
      << model.trial().text.toStdString();
  const qint64 seconds = model.trial().seconds;
  expectShows(scene, {"That is the whole product",
                      QStringLiteral("Your phone said yes, and it took %1 second%2 to get here. An agent goes "
                                     "exactly the same way.")
                          .arg(seconds)
                          .arg(seconds == 1 ? "" : "s")});
  EXPECT_FALSE(flowShown(scene, "skip"));
  ASSERT_TRUE(scene.find("continue").isEnabled());
  scene.click(scene.find("continue"));

  // Done: nothing skipped, and "Open Vellacort" hands back to the host.
  ASSERT_TRUE(flowShown(scene, "open-app"));
  EXPECT_EQ(Step::done, model.flow().step());
  expectShows(scene,
              {"You are set", SetupFlow::closingFor({}, QSystemTrayIcon::isSystemTrayAvailable()), "Open Vellacort"});
  EXPECT_FALSE(flowShown(scene, "skip"));
  EXPECT_FALSE(flowShown(scene, "continue"));
  scene.keep("setup-flow-done");
  scene.click(scene.find("open-app"));
  EXPECT_EQ(1, scene.root().property("finishes").toInt());
  EXPECT_EQ(Step::done, model.flow().step());
}

}  // namespace
}  // namespace vellacort::app
