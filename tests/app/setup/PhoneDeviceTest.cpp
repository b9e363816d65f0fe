// The drawn phone over a model the test fills through a scripted service:
// which screen it shows (the first waiting request, the setup's test
// request, the vault, or the empty screen), how it reads a request's
// summary into its rows, the size it draws at and the shadow it casts.
#include <gtest/gtest.h>

#include <cmath>

#include "app/setup/SetupViews.hpp"
#include "support/Falloff.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;
using testing::QuickScene;

constexpr QSize kDeck{300, 620};

struct PhoneWorld {
  PhoneWorld() { SetupViews::registerTypes(); }

  // serve makes the service list `phones` phones, `secrets` and the
  // waiting requests `requests`, and refreshes.
  void serve(int phones, json secrets = json::array(), json requests = json::array()) {
    panes.world.service->replies["request.pending"] = {{"ok", true}, {"requests", std::move(requests)}};
    json reply = ModelWorld::statusReply(phones);
    reply["secrets"] = std::move(secrets);
    panes.serve(std::move(reply));
  }
  QuickScene& show(double width = 262, bool dark = false, QSize deck = kDeck) {
    return panes.show("PhoneDevice", deck, dark, "deviceWidth: " + QString::number(width));
  }

  PaneWorld panes;
};

json request(const std::string& summary, const std::string& credential = "sheets") {
  return {{"id", "r7f21c04"}, {"summary", summary}, {"credential", credential}, {"expires_at", 4000000000}};
}

bool phoneShown(QuickScene& scene, const char* name) {
  return !scene.all(name).isEmpty() && scene.find(name).isVisible();
}

TEST(PhoneDeviceTest, WithNoPhoneNoRequestAndNoTestTheScreenIsEmpty) {
  PhoneWorld phone;
  phone.serve(0);
  auto& scene = phone.show();
  EXPECT_TRUE(phoneShown(scene, "phone-empty"));
  EXPECT_FALSE(phoneShown(scene, "phone-vault"));
  EXPECT_FALSE(phoneShown(scene, "phone-request"));
}

TEST(PhoneDeviceTest, ThePairedPhoneShowsAtMostFiveOfItsSecrets) {
  struct Case {
    json secrets;
    int rows;
    bool empty;
  };
  const Case cases[] = {
      {json::array(), 0, true},
      {{"gmail", "sheets"}, 2, false},
      {{"a1", "a2", "a3", "a4", "a5", "a6", "a7"}, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secrets.dump());
    PhoneWorld phone;
    phone.serve(1, c.secrets);
    auto& scene = phone.show();
    EXPECT_EQ("Vault", scene.text("phone-title"));
    EXPECT_EQ(c.empty, phoneShown(scene, "phone-vault-empty"));
    const auto names = scene.all("phone-vault-name");
    ASSERT_EQ(c.rows, names.size());
    for (int index = 0; index < c.rows; ++index) {
      EXPECT_EQ(QString::fromStdString(c.secrets[index].get<std::string>()), names[index]->property("text"));
    }
    int rules = 0;
    for (QQuickItem* rule : scene.all("phone-vault-rule")) {
      rules += rule->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(std::max(0, c.rows - 1), rules);
  }
}

TEST(PhoneDeviceTest, ARequestsSummaryGivesItsFirstRowAndItsReason) {
  struct Case {
    const char* summary;
    const char* operation;
    const char* why;  // nullptr: no "Why" row
  };
  const Case cases[] = {
      {"http.request · sheets — read this month's invoice rows", "http.request", "read this month's invoice rows"},
      {"gmail.send · gmail", "gmail.send", nullptr},
      {"no dot — but a reason", "no dot — but a reason", "but a reason"},
      {"op · x — first — second", "op", "first — second"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    PhoneWorld phone;
    phone.serve(1, {"sheets"}, {request(c.summary), request("a later one")});
    auto& scene = phone.show();
    EXPECT_EQ("Approve?", scene.text("phone-title"));
    QQuickItem& first = scene.find("phone-field-operation");
    EXPECT_EQ(c.operation, scene.text("phone-field-label", &first));
    QQuickItem& why = scene.find("phone-field-why");
    EXPECT_EQ(c.why != nullptr, why.isVisible());
    if (c.why != nullptr) {
      EXPECT_EQ(c.why, scene.text("phone-field-value", &why));
    }
    EXPECT_EQ("sheets", scene.text("phone-field-value", &scene.find("phone-field-credential")));
  }
}

TEST(PhoneDeviceTest, TheSetupTestShowsOnlyWhileNoRequestWaits) {
  PhoneWorld phone;
  phone.serve(1, {"demo"});
  phone.panes.world.service->replies["request"] = {{"ok", true}, {"request_id", "r1"}, {"expires_at", 4000000000}};
  phone.panes.model().runTrial();
  ASSERT_EQ(Trial::Kind::waiting, phone.panes.model().trial().kind);
  auto& scene = phone.show();
  EXPECT_EQ("A test from your computer", scene.text("phone-field-label", &scene.find("phone-field-operation")));
  EXPECT_FALSE(scene.find("phone-field-why").isVisible());
  EXPECT_EQ("", scene.text("phone-field-value", &scene.find("phone-field-credential")));
  scene.keep("phone-test");

  // json::array, not braces: one compiler copies a single braced json, another wraps it.
  phone.serve(1, {"demo"}, json::array({request("http.request · sheets — read rows")}));
  EXPECT_EQ("http.request", scene.text("phone-field-label", &scene.find("phone-field-operation")));
}

// The request card's coloured strip keeps inside the card's rounded
// corners: its corner pixels are the screen's, its middle is the strip's.
TEST(PhoneDeviceTest, TheRequestCardsStripFollowsTheCardsCorners) {
  PhoneWorld phone;
  phone.serve(1, {"sheets"}, json::array({request("http.request · sheets — read rows")}));
  auto& scene = phone.show();
  QQuickItem& card = scene.find("phone-card");
  const QImage image = scene.grab();
  const auto pixel = [&](double x, double y) { return QColor(image.pixel(card.mapToScene(QPointF(x, y)).toPoint())); };
  const QColor strip = scene.brand().waiting();
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
  };
  EXPECT_TRUE(near(strip, pixel(card.width() / 2, 1)));
  EXPECT_FALSE(near(strip, pixel(1, 1)));
  EXPECT_FALSE(near(strip, pixel(card.width() - 2, 1)));
}

// seamsIn counts the pixels of `box`'s four corner squares that lie well
// inside its rounded outline (two pixels in) but differ from its fill.
int seamsIn(const QImage& image, QQuickItem& box) {
  const QColor fill = box.property("color").value<QColor>();
  const QPointF start = box.mapToScene(QPointF(0, 0));
  const QPointF end = box.mapToScene(QPointF(box.width(), box.height()));
  const double radius = box.property("radius").toDouble() * (end.x() - start.x()) / box.width();
  const auto centre = [&](double at, double low, double high) {
    return at < low + radius ? low + radius : at > high - radius ? high - radius : -1;
  };
  int seams = 0;
  for (int y = int(std::ceil(start.y())); y < int(end.y()); ++y) {
    for (int x = int(std::ceil(start.x())); x < int(end.x()); ++x) {
      const double cx = centre(x + 0.5, start.x(), end.x());
      const double cy = centre(y + 0.5, start.y(), end.y());
      if (cx < 0 || cy < 0 || std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius - 2) {
        continue;
      }
      const QColor seen(image.pixel(x, y));
      seams += std::abs(seen.red() - fill.red()) + std::abs(seen.green() - fill.green()) +
                           std::abs(seen.blue() - fill.blue()) >
                       6
                   ? 1
                   : 0;
    }
  }
  return seams;
}

// Drawn larger than its own size by a scale that is not whole (the home
// page's phone, doubled for a sharp screen, is 2.66 times its own), the
// phone's rounded boxes keep their fill up to their outline: no seam runs
// along the edges of the pieces their corners are drawn in.
TEST(PhoneDeviceTest, RoundedBoxesShowNoSeamsAtAScaleThatIsNotWhole) {
  const struct Case {
    const char* box;
    json requests;
  } cases[] = {{"phone-vault-card", json::array()},
               {"phone-deny", json::array({request("http.request · sheets — read rows")})}};
  for (const Case& c : cases) {
    for (const double width : {348.0, 600.0, 696.0}) {
      SCOPED_TRACE(std::string(c.box) + " at " + std::to_string(width));
      PhoneWorld phone;
      phone.serve(1, {"gmail", "sheets"}, c.requests);
      auto& scene = phone.show(width, false, QSize(int(width) + 60, int(width * 2.1)));
      EXPECT_EQ(0, seamsIn(scene.grab(), scene.find(c.box)));
      if (width == 696.0 && c.requests.empty()) {
        scene.keep("phone-large");
      }
    }
  }
}

TEST(PhoneDeviceTest, ThePhoneIsDrawnAtTheWidthAskedWithItsProportions) {
  for (const double width : {262.0, 131.0}) {
    PhoneWorld phone;
    phone.serve(1, {"gmail", "sheets"});
    auto& scene = phone.show(width);
    EXPECT_DOUBLE_EQ(width, scene.root().implicitWidth());
    EXPECT_NEAR(534.48 * width / 262, scene.root().implicitHeight(), 0.01);
    EXPECT_DOUBLE_EQ(width / 262, scene.find("phone-device").scale());
  }
  PhoneWorld phone;
  phone.serve(1, {"gmail", "sheets"});
  phone.show().keep("phone-vault");
  phone.show(262, true).keep("phone-vault-dark");
}

TEST(PhoneDeviceTest, ThePhoneCastsTheSameSoftShadowAtEveryWidthInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    int extent[2] = {};
    for (const int half : {0, 1}) {
      const double width = 262.0 / (half + 1);
      SCOPED_TRACE(width);
      PhoneWorld phone;
      phone.serve(1, {"gmail"});
      auto& scene = phone.show(width, dark);
      const QColor ground = scene.brand().ground();
      // From just under the phone's bottom edge down, past where black at
      // 45 %, blurred by 26 and moved 14 down, has faded out.
      const double bottom = std::ceil(width * 2.04);
      const auto below = testing::darknessDown(scene.grab(), ground, QPointF(width / 2, bottom + 1), 60);
      ASSERT_EQ(60u, below.size());
      EXPECT_GE(below.front(), 0.45 * qGray(ground.rgb()) * 0.6);
      EXPECT_TRUE(testing::fadesSmoothly(below, 5));
      extent[half] = testing::fadedAt(below, 2);
      EXPECT_LE(extent[half], 14 + 26);
    }
    EXPECT_NEAR(extent[0], extent[1], 1);
  }
  PhoneWorld phone;
  phone.serve(1, {"gmail"});
  phone.show(131).keep("phone-small");
}

}  // namespace
}  // namespace vellacort::app
