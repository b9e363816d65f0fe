// The MCP section over a model the test fills: whether any agent is
// connected, the clients that said hello (at most three), the agents'
// buttons, which need a service program that runs, and the commands by hand
// in their copyable boxes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <fstream>

#include "app/core/Homes.hpp"
#include "app/core/Wiring.hpp"
#include "support/PaneWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;

constexpr QSize kPage{900, 1200};

json client(const char* name, const char* agent, bool live, const char* scope = "agent") {
  return {{"client", name}, {"agent", agent}, {"scope", scope}, {"at", 0}, {"live", live}};
}

TEST(McpTest, NobodyHasSaidHelloYet) {
  PaneWorld panes;
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kPage);
  auto& chip = scene.find("mcp-connected");
  EXPECT_EQ("not connected", chip.property("name").toString());
  EXPECT_EQ(scene.brand().waiting().rgba(), chip.property("tint").value<QColor>().rgba());
  EXPECT_TRUE(scene.find("mcp-none").isVisible());
  EXPECT_FALSE(scene.find("mcp-clients").isVisible());
}

TEST(McpTest, AtMostThreeClientsAreListedAndAnyLiveOneConnects) {
  PaneWorld panes;
  panes.world.service->replies["clients"] = {
      {"clients", json::array({client("claude", "claude-code", false), client("", "my-agent", false),
                               client("codex", "codex", false), client("pi", "pi", false),
                               client("zed", "zed", false, "admin"), client("hermes", "hermes", true)})}};
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kPage);
  // The live one is the fifth agent client, beyond the three listed.
  EXPECT_EQ("connected", scene.find("mcp-connected").property("name").toString());
  const auto titles = scene.all("mcp-client-title");
  ASSERT_EQ(3, titles.size());
  EXPECT_EQ("Claude", titles[0]->property("text").toString());
  EXPECT_EQ("my-agent", titles[1]->property("text").toString());  // no client name: its agent
  EXPECT_EQ("Codex", titles[2]->property("text").toString());
  const auto rules = scene.all("mcp-client-rule");
  EXPECT_FALSE(rules[0]->isVisible());
  EXPECT_TRUE(rules[1]->isVisible());
  EXPECT_TRUE(scene.text("mcp-client-hello").startsWith("said hello "));
  for (QQuickItem* live : scene.all("mcp-client-live")) {
    EXPECT_FALSE(live->isVisible());
  }
}

TEST(McpTest, ConfigureNeedsAServiceProgramThatRuns) {
  const struct {
    const char* why;
    std::string program;
    bool runnable;
  } kCases[] = {
      {"missing", ModelWorld::kServiceProgram, false},
      {"a directory", "/", false},
      {"not executable", VELLACORT_FIXTURES_DIR "/journal/activity.log", false},
      {"the real service", VELLACORT_SERVICE_BINARY, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld::Options options;
    options.serviceProgram = c.program;
    PaneWorld panes(options);
    panes.serve(ModelWorld::statusReply(1));
    panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
    auto& scene = panes.show("SettingsPane", kPage);
    EXPECT_EQ(!c.runnable, scene.find("mcp-missing").isVisible());
    for (const char* agent : {"claudeCode", "codex"}) {
      SCOPED_TRACE(agent);
      auto& configure = scene.find(QStringLiteral("mcp-configure-") + agent);
      EXPECT_TRUE(configure.isVisible());
      EXPECT_EQ(c.runnable, configure.isEnabled());
      EXPECT_DOUBLE_EQ(c.runnable ? 1.0 : 0.4, configure.opacity());
      EXPECT_EQ("Configure", configure.property("text").toString());
    }
    if (!c.runnable && c.program == ModelWorld::kServiceProgram) {
      scene.keep("settings-mcp-missing");
    } else if (c.runnable) {
      scene.keep("settings-mcp");
      panes.show("SettingsPane", kPage, true).keep("settings-mcp-dark");
    }
  }
}

TEST(McpTest, EachAgentHasItsCommandBlockWithACopyButton) {
  PaneWorld panes;
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kPage);
  for (const char* agent : {"claudeCode", "codex"}) {
    SCOPED_TRACE(agent);
    const QString id = QStringLiteral("mcp-copy-") + agent;
    EXPECT_EQ("Copy", scene.spoken(scene.find(id)));
    EXPECT_NO_THROW(scene.find(id + QStringLiteral("-text")));
  }
}

// Each agent's row follows the model's wiring state as read from the agents'
// own files: configured (chip and Remove), absent (Configure), and a file
// that cannot be judged (the "cannot edit" chip, its reason, no button).
TEST(McpTest, EachAgentRowFollowsItsWiringState) {
  testing::TempDir dir;
  const Homes homes = Homes::current({{"VELLACORT_CLIENT_HOME", (dir.path() / "home").string()}});
  std::filesystem::create_directories(homes.codex);
  std::ofstream(homes.codex / "config.toml") << "[mcp_servers.vellacort]\ncommand = \"x\"\n";
  std::ofstream(homes.home / ".claude.json") << "{ not json";
  ModelWorld::Options options;
  options.serviceProgram = VELLACORT_SERVICE_BINARY;
  // Both agents' tools are on this machine; only reading states, no tool runs.
  options.wiring = [homes](const std::string& cli) {
    return Wiring(homes, cli,
                  [](const std::string& tool) -> std::optional<std::filesystem::path> { return "/fake/bin/" + tool; });
  };
  PaneWorld panes(options);
  panes.serve(ModelWorld::statusReply(1));
  panes.model().readWiring();
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kPage);

  auto& codexChip = scene.find("mcp-state-codex");
  EXPECT_TRUE(codexChip.isVisible());
  EXPECT_EQ("configured", codexChip.property("name").toString());
  EXPECT_TRUE(scene.find("mcp-remove-codex").isVisible());
  EXPECT_EQ("Remove", scene.find("mcp-remove-codex").property("text").toString());
  EXPECT_FALSE(scene.find("mcp-configure-codex").isVisible());

  auto& claudeChip = scene.find("mcp-state-claudeCode");
  EXPECT_TRUE(claudeChip.isVisible());
  EXPECT_EQ("cannot edit", claudeChip.property("name").toString());
  EXPECT_EQ(scene.brand().waiting().rgba(), claudeChip.property("tint").value<QColor>().rgba());
  EXPECT_FALSE(scene.find("mcp-remove-claudeCode").isVisible());
  EXPECT_FALSE(scene.find("mcp-configure-claudeCode").isVisible());
  auto& reason = scene.find("mcp-said-claudeCode");
  EXPECT_TRUE(reason.isVisible());
  EXPECT_FALSE(reason.property("text").toString().isEmpty());
  EXPECT_EQ(scene.brand().waiting().rgba(), reason.property("color").value<QColor>().rgba());
  scene.keep("settings-mcp-wired");
}

// A command in a box, its Copy putting the text on the clipboard.
constexpr const char* kSnippet = R"(
  import QtQuick
  import Vellacort 1.0
  Item {
    property bool revealed: false
    Snippet {
      objectName: "box"
      x: 20; y: 20; width: 360
      text: "codex mcp add vellacort -- /opt/Vellacort Folder/vellacort-service mcp --client codex"
      ident: "mcp-copy-codex"
      revealed: parent.revealed
      onCopy: (text) => Desk.copy(text)
    }
    Snippet { objectName: "plain"; x: 20; y: 120; width: 360; text: "vellacort-service status"; copyable: false }
  }
)";

TEST(SnippetTest, CopyShowsOnHoverAndPutsExactlyTheCommandOnTheClipboard) {
  testing::QuickScene scene(kSnippet);
  auto& box = scene.find("box");
  auto& copy = scene.find("mcp-copy-codex");
  EXPECT_DOUBLE_EQ(0, copy.opacity());
  scene.keep("snippet-hidden");
  scene.hover(box);
  EXPECT_DOUBLE_EQ(1, copy.opacity());

  QGuiApplication::clipboard()->setText("something else");
  scene.click(copy);
  EXPECT_EQ("codex mcp add vellacort -- /opt/Vellacort Folder/vellacort-service mcp --client codex",
            QGuiApplication::clipboard()->text());
  EXPECT_EQ("Copied", copy.property("text").toString());
  EXPECT_EQ("Copy", scene.spoken(copy));
  scene.keep("snippet-copied");
  // "Copied" goes back to "Copy" in its time.
  EXPECT_TRUE(testing::waitFor([&] { return copy.property("text").toString() == "Copy"; }));
  scene.away();
  EXPECT_TRUE(testing::waitFor([&] { return copy.opacity() == 0; }));
}

TEST(SnippetTest, RevealedShowsCopyWithoutHoverAndNoCopyMeansNoButton) {
  testing::QuickScene scene(kSnippet);
  scene.root().setProperty("revealed", true);
  scene.settle();
  EXPECT_DOUBLE_EQ(1, scene.find("mcp-copy-codex").opacity());
  auto& text = scene.find("mcp-copy-codex-text");
  EXPECT_DOUBLE_EQ(360 - 11 - 62, text.width());
  EXPECT_GT(text.property("lineCount").toInt(), 1);  // a long command wraps, never cut
  auto& plain = scene.find("plain");
  EXPECT_FALSE(scene.find("snippet-copy", &plain).isVisible());
  EXPECT_DOUBLE_EQ(360 - 22, scene.find("snippet-text", &plain).width());
}

}  // namespace
}  // namespace vellacort::app
