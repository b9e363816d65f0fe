// The secrets page over a model the test fills: the announced names with
// each website sign-in's age, or "None yet.", and the steps to add one.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QQmlComponent>
#include <QUrl>

#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::PaneWorld;

constexpr QSize kSecretsPage{760, 700};

TEST(SecretsPaneTest, WithoutSecretsItSaysNoneYetAndStillShowsTheSteps) {
  PaneWorld panes;
  panes.serve(testing::ModelWorld::statusReply(1));
  auto& scene = panes.show("SecretsPane", kSecretsPage);
  EXPECT_EQ("Secrets", scene.text("title-name"));
  EXPECT_EQ(
      "For security reasons, the only way to configure a secret is through the mobile app on your phone. A service "
      "you sign into there (Google, GitHub) is listed here under the provider's name.",
      scene.text("title-said"));
  auto& none = scene.find("secrets-none");
  // The text of a hidden item still reads back, so visibility is asserted before the words are
  // compared.
  ASSERT_TRUE(none.isVisible());
  EXPECT_EQ("None yet.", scene.text("secrets-none"));
  auto& learn = scene.find("secrets-learn");
  // y() counts from an item's parent, so this sum measures a gap of 26 only while both items share
  // one parent.
  EXPECT_DOUBLE_EQ(learn.y() + learn.height() + 26, none.y());
  EXPECT_FALSE(scene.find("secrets-names").isVisible());
  EXPECT_EQ("Add a new secret", scene.text("secrets-add"));
  const auto steps = scene.all("numbered-text");
  // The size is asserted, not just expected, because the lines below index the list.
  ASSERT_EQ(3, steps.size());
  EXPECT_EQ("Press Add a secret on the home page, or open the menu on your phone and take Secrets.",
            steps[0]->property("text").toString());
  EXPECT_EQ("Tap +, then Sign in to a site to keep a session, or Paste a secret to give it a name, type, and value.",
            steps[1]->property("text").toString());
  EXPECT_EQ("Save.", steps[2]->property("text").toString());
  scene.keep("secrets-none");
}

TEST(SecretsPaneTest, TheNamesShowInTheServicesOrderWithTheirSessions) {
  PaneWorld panes;
  json reply = testing::ModelWorld::statusReply(1);
  // This order is not alphabetical: a page that sorted the names would put github first and fail
  // the check on names[0].
  reply["secrets"] = {"stripe", "github", "gmail"};
  // Only github gets an entry here, and its expires_by of 2 counts as past, which yields the
  // "cookies expired" ending and the red dot below.
  panes.world.service->replies["secret.list"] = {
      {"secrets", json::array({{{"name", "github"}, {"signed_in_at", 1}, {"expires_by", 2}}})}};
  panes.serve(reply);
  auto& scene = panes.show("SecretsPane", kSecretsPage);
  EXPECT_FALSE(scene.find("secrets-none").isVisible());
  ASSERT_TRUE(scene.find("secrets-names").isVisible());
  const auto names = scene.all("names-name");
  ASSERT_EQ(3, names.size());
  EXPECT_EQ("stripe", names[0]->property("text").toString());
  EXPECT_EQ("github", names[1]->property("text").toString());
  // The row is passed as the parent of the lookups that follow, so that they read github's own
  // freshness and dot and not another row's.
  auto& github = scene.find("names-row-github");
  EXPECT_TRUE(scene.find("names-freshness", &github).isVisible());
  EXPECT_TRUE(scene.text("names-freshness", &github).endsWith(QStringLiteral(" · cookies expired")));
  EXPECT_EQ(scene.brand().red().rgba(), scene.color("names-dot", "color", &github).rgba());
  scene.keep("secrets");
  panes.show("SecretsPane", kSecretsPage, true).keep("secrets-dark");
}

TEST(SecretsPaneTest, TheLearnMoreSentenceLinksItsWordHere) {
  PaneWorld panes;
  // No reply is served first, so the sentence has to show without any status from the service.
  auto& scene = panes.show("SecretsPane", kSecretsPage);
  auto& learn = scene.find("secrets-learn");
  EXPECT_EQ(4, learn.property("textFormat").toInt());  // Text.StyledText
  // The text is matched on both sides of the link's address; the address itself is checked in the
  // next test, by following it.
  EXPECT_TRUE(
      scene.text("secrets-learn")
          .startsWith(QStringLiteral("To learn more about the architectural design of Vellacort, click <a href=")));
  EXPECT_TRUE(scene.text("secrets-learn").endsWith(QStringLiteral("\">here</a>")));
  EXPECT_EQ(scene.brand().mark().rgba(), learn.property("linkColor").value<QColor>().rgba());
}

// The learn-more link is in the page's Tab order: Tab brings the keyboard
// and the focus ring to it, and Return opens the page "here" opens.
TEST(SecretsPaneTest, TabReachesTheLearnMoreLinkAndReturnFollowsIt) {
  PaneWorld panes;
  auto& scene = panes.show("SecretsPane", kSecretsPage);
  // The desktop's opener stands in for the browser.
  QQmlComponent component(&scene.engine());
  // The `url` annotation gives open a QUrl parameter; without it the parameter would be a
  // QVariant, and the handler call, which passes a QUrl by name, would find no match.
  component.setData("import QtQuick\nQtObject { property url opened; function open(link: url) { opened = link } }",
                    QUrl());
  std::unique_ptr<QObject> browser(component.create());
  ASSERT_NE(browser, nullptr) << component.errorString().toStdString();
  // The handler is registered for the whole process and does not own browser, so it must be
  // removed before browser goes out of scope.
  QDesktopServices::setUrlHandler("https", browser.get(), "open");

  auto& learn = scene.find("secrets-learn");
  auto& ring = scene.find("focus-ring", &learn);
  EXPECT_FALSE(ring.isVisible());
  // A single Tab is sent, so the link has to be the first stop on the page.
  scene.key(Qt::Key_Tab);
  EXPECT_EQ(&learn, scene.focused());
  EXPECT_TRUE(ring.isVisible());
  EXPECT_LE(learn.width(), learn.property("implicitWidth").toDouble());
  scene.keep("secrets-link-focus");
  scene.key(Qt::Key_Return);
  // The checks since the handler was set are EXPECTs, which carry on after a failure, so a failed
  // one still reaches this line.
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(QUrl("https://vellacort.app/docs/architecture"), browser->property("opened").toUrl());
}

}  // namespace
}  // namespace vellacort::app
