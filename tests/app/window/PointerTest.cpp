/*
 * Checks the tints that answer the mouse, first as values Pointer derives from the appearance or
 * from a surface's brightness, then as Bare and Green buttons show them in a scene. The scene
 * tests read the tint from a child named "answers", which lies behind a Bare's label but over a
 * Green's fill. The mouse keeps its state between calls on one scene, so the order of hover,
 * press, release and away matters.
 */
#include "app/window/Pointer.hpp"

#include <gtest/gtest.h>

#include "app/window/Brand.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

// QColor's == compares components exactly, alpha included, so an expected tint has to be rounded
// just as the real one is.
QColor tint(Qt::GlobalColor base, double opacity) { return Brand::withOpacity(base, opacity); }

TEST(PointerTest, LiftDarkensABrightSurfaceAndLightensADarkOne) {
  // Brightness here is the HSV value, which is the largest channel, and 0.6 itself counts as
  // bright. The face green has 0.82 and gets black; the plate has 52 of 255, about 0.2, and gets
  // white. An invalid QColor has zero channels, so it is treated as dark.
  const struct {
    const char* why;
    QColor surface;
    QColor lift;
  } kCases[] = {
      {"white", Qt::white, tint(Qt::black, 0.05)},
      {"brightness exactly 0.6", QColor::fromHsvF(0.3f, 1.0f, 0.6f), tint(Qt::black, 0.05)},
      {"the brand's face green", QColor::fromRgbF(0.31f, 0.82f, 0.51f), tint(Qt::black, 0.05)},
      {"just under 0.6", QColor::fromHsvF(0.3f, 1.0f, 0.59f), tint(Qt::white, 0.1)},
      {"the brand's plate", QColor(11, 52, 27), tint(Qt::white, 0.1)},
      {"no colour at all", QColor(), tint(Qt::white, 0.1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.lift, Pointer::lift(c.surface));
  }
}

TEST(PointerTest, HoverAndPressFollowTheAppearanceButPushDoesNot) {
  testing::qtApp();
  Brand brand;
  brand.setDark(false);
  // One Pointer is asked before and after the switch to dark, so it must follow the brand and not
  // keep the tints it started with.
  Pointer pointer(brand);
  EXPECT_EQ(tint(Qt::black, 0.05), pointer.hover());
  EXPECT_EQ(tint(Qt::black, 0.1), pointer.pressed());
  EXPECT_EQ(tint(Qt::black, 0.14), pointer.push());
  brand.setDark(true);
  EXPECT_EQ(tint(Qt::white, 0.05), pointer.hover());
  EXPECT_EQ(tint(Qt::white, 0.1), pointer.pressed());
  EXPECT_EQ(tint(Qt::black, 0.14), pointer.push());
  EXPECT_EQ(Pointer::kSettleMs, pointer.settle());
  // Without animation the settle time is 0 instead of kSettleMs.
  pointer.setAnimate(false);
  EXPECT_EQ(0, pointer.settle());
}

// Three bare buttons: an ordinary one, one chosen, one disabled.
constexpr const char* kBare = R"(
  import QtQuick
  Column {
    spacing: 10
    Bare { objectName: "plain"; Rectangle { width: 80; height: 24; color: "transparent" } }
    Bare { objectName: "chosen"; chosen: true; Rectangle { width: 80; height: 24; color: "transparent" } }
    Bare { objectName: "disabled"; enabled: false; Rectangle { width: 80; height: 24; color: "transparent" } }
  }
)";

TEST(PointerTest, BareShowsTheHoverThenThePressTintBehindItsLabel) {
  QuickScene scene(kBare);
  auto& plain = scene.find("plain");
  auto& answers = scene.find("answers", &plain);
  EXPECT_EQ(QColor(Qt::transparent), answers.property("color").value<QColor>());
  EXPECT_LT(answers.z(), 0);  // behind: the tint shows through a see-through label
  scene.hover(plain);
  EXPECT_EQ(scene.pointer().hover(), answers.property("color").value<QColor>());
  scene.press(plain);
  EXPECT_EQ(scene.pointer().pressed(), answers.property("color").value<QColor>());
  scene.away();  // leaving during the press keeps the press tint
  EXPECT_EQ(scene.pointer().pressed(), answers.property("color").value<QColor>());
  // The tint clears only once the press has ended and the pointer is off the button; either one
  // alone would still leave a tint showing.
  scene.release(plain);
  scene.away();
  EXPECT_EQ(QColor(Qt::transparent), answers.property("color").value<QColor>());
}

TEST(PointerTest, ChosenOrDisabledBareShowsNoHighlight) {
  QuickScene scene(kBare);
  for (const char* name : {"chosen", "disabled"}) {
    SCOPED_TRACE(name);
    auto& button = scene.find(name);
    auto& answers = scene.find("answers", &button);
    // The press is tried as well as the hover, since each has its own tint that could leak
    // through. The release at the end keeps a held press from reaching the next button.
    scene.hover(button);
    EXPECT_EQ(QColor(Qt::transparent), answers.property("color").value<QColor>());
    scene.press(button);
    EXPECT_EQ(QColor(Qt::transparent), answers.property("color").value<QColor>());
    scene.release(button);
  }
}

TEST(PointerTest, AFilledButtonGetsItsTintLaidOverTheFill) {
  QuickScene scene(R"(
    import QtQuick
    Column {
      spacing: 10
      Green { objectName: "bright"; text: "Bright"; fill: Qt.rgba(0.31, 0.82, 0.51, 1) }
      Green { objectName: "dark"; text: "Dark" }
    }
  )");
  // The hover tint depends on the fill: 0.82 is bright and gets black at 0.05, while the default
  // fill of "dark" counts as dark and gets white at 0.1. The press tint is the same black at 0.14
  // for both.
  const struct {
    const char* name;
    QColor hover;
  } kCases[] = {{"bright", tint(Qt::black, 0.05)}, {"dark", tint(Qt::white, 0.1)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto& button = scene.find(c.name);
    auto& answers = scene.find("answers", &button);
    EXPECT_GT(answers.z(), 0);  // over the opaque fill
    scene.hover(button);
    EXPECT_EQ(c.hover, answers.property("color").value<QColor>());
    scene.press(button);
    EXPECT_EQ(tint(Qt::black, 0.14), answers.property("color").value<QColor>());
    scene.release(button);
  }
}

TEST(PointerTest, TheHoverTintShowsInThePicture) {
  QuickScene scene(R"(
    import QtQuick
    Item { Bare { objectName: "plain"; x: 20; y: 20; Rectangle { width: 80; height: 24; color: "transparent" } } }
  )");
  auto& plain = scene.find("plain");
  // The point is the middle of the 80 by 24 rectangle, which is transparent, so the ground shows
  // through. The colour has to be read before the hover to have something to compare with. Black
  // at 0.05 takes a white ground from 255 to about 242. The check relies on a light scene, because
  // in dark the hover tint is white and would raise the lightness.
  const QColor before = scene.pixel(plain, {40, 12});
  scene.hover(plain);
  const QColor after = scene.pixel(plain, {40, 12});
  EXPECT_LT(after.lightness(), before.lightness());
  scene.keep("pointer-hover");
}

}  // namespace
}  // namespace vellacort::app
