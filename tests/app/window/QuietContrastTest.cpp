// Quiet text (the explaining sentences, setup subtitles and settings
// descriptions, all in Brand.quiet) reads at 4.5:1 or more, the least that
// text of normal size needs, on every surface it is drawn on: the window's
// ground, the tints and the cards, light and dark. Each page is rendered as
// the shots are, and each quiet text's surface is read from the rendered
// pixels under it; its colour, with the opacity it is drawn at, is laid
// over that surface as the renderer lays it.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/Onboarding.hpp"
#include "app/core/Spot.hpp"
#include "app/setup/SetupViews.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using testing::ModelWorld;
using testing::PaneWorld;
using testing::QuickScene;

double channel(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }
double luminance(const QColor& color) {
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
double contrast(const QColor& one, const QColor& other) {
  const double a = luminance(one) + 0.05;
  const double b = luminance(other) + 0.05;
  return std::max(a, b) / std::min(a, b);
}
// over lays `ink`, drawn at `opacity`, over the opaque `ground`.
QColor over(const QColor& ink, double opacity, const QColor& ground) {
  const double alpha = ink.alphaF() * opacity;
  return QColor::fromRgbF(static_cast<float>(ink.redF() * alpha + ground.redF() * (1 - alpha)),
                          static_cast<float>(ink.greenF() * alpha + ground.greenF() * (1 - alpha)),
                          static_cast<float>(ink.blueF() * alpha + ground.blueF() * (1 - alpha)));
}

// Measured is the least contrast of quiet text found on a page, and how
// many quiet texts it was measured over.
struct Measured {
  double least = 100;
  int texts = 0;
};

// measure finds every quiet text the page shows and the surface round it
// in the rendering: the colour most of the pixels along its box's edge
// (just outside the glyphs) have.
Measured measure(QuickScene& scene, const char* page) {
  const QImage shot = scene.grab();
  const qreal scale = shot.devicePixelRatio();
  const QColor quiet = scene.brand().quiet();
  Measured measured;
  QList<QQuickItem*> stack{&scene.root()};
  while (!stack.isEmpty()) {
    QQuickItem* item = stack.takeFirst();
    if (!item->isVisible() || item->opacity() == 0) {
      continue;
    }
    stack = item->childItems() + stack;
    // A dimmed control's words are part of a control that cannot be used,
    // which no contrast is asked of.
    if (!item->inherits("QQuickText") || !item->isEnabled() ||
        item->property("color").value<QColor>().rgba() != quiet.rgba() ||
        item->property("text").toString().trimmed().isEmpty()) {
      continue;
    }
    double opacity = 1;
    for (const QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
      opacity *= up->opacity();
    }
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(-1, -1, 1, 1);
    std::map<QRgb, int> edge;
    const auto look = [&](qreal x, qreal y) {
      const QPoint at(int(x * scale), int(y * scale));
      if (shot.rect().contains(at)) {
        ++edge[shot.pixel(at)];
      }
    };
    for (qreal x = box.left(); x <= box.right(); x += 1) {
      look(x, box.top());
      look(x, box.bottom());
    }
    for (qreal y = box.top(); y <= box.bottom(); y += 1) {
      look(box.left(), y);
      look(box.right(), y);
    }
    if (edge.empty()) {
      continue;
    }
    const QColor ground(std::max_element(edge.begin(), edge.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                        })->first);
    const double ratio = contrast(ground, over(quiet, opacity, ground));
    EXPECT_GE(ratio, 4.5) << page << ": \"" << item->property("text").toString().toStdString() << "\" at " << ratio
                          << ":1 on " << ground.name().toStdString();
    measured.least = std::min(measured.least, ratio);
    ++measured.texts;
  }
  return measured;
}

TEST(QuietContrastTest, QuietTextReadsAtFourAndAHalfToOneOnEverySurfaceLightAndDark) {
  SetupViews::registerTypes();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Measured all;
    const auto add = [&](const Measured& one) {
      all.least = std::min(all.least, one.least);
      all.texts += one.texts;
    };
    {
      PaneWorld panes;
      add(measure(panes.show("HomePane", {760, 600}, dark), "home, the service down"));
      panes.serve(ModelWorld::statusReply(1));
      add(measure(panes.show("MainView", {980, 640}, dark, "rendering: true"), "the main window"));
      for (const Spot::Section section :
           {Spot::Section::devices, Spot::Section::mcp, Spot::Section::customization, Spot::Section::service}) {
        panes.model().visit(Spot::Pane::settings, section);
        add(measure(panes.show("MainView", {980, 640}, dark, "rendering: true"), "settings"));
      }
      panes.model().visit(Spot::Pane::secrets, std::nullopt);
      add(measure(panes.show("MainView", {980, 640}, dark, "rendering: true"), "secrets"));
    }
    for (const Onboarding::Step step :
         {Onboarding::Step::pair, Onboarding::Step::secret, Onboarding::Step::test, Onboarding::Step::done}) {
      PaneWorld panes;
      panes.serve(ModelWorld::statusReply(1));
      panes.model().setFlow(Onboarding(step, Onboarding::Mode::firstRun));
      add(measure(panes.show("SetupView", {720, 560}, dark, "still: true"), "setup"));
    }
    EXPECT_GT(all.texts, 10) << "too few quiet texts were found to measure";
    std::printf("quiet text, %s: least contrast %.2f:1 over %d texts\n", dark ? "dark" : "light", all.least, all.texts);
  }
}

}  // namespace
}  // namespace vellacort::app
