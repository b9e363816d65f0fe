// The MCP section over a model the test fills: whether any agent is
// connected, the clients that said hello (at most three), the agents'
// buttons, which need a service program that runs, and the commands by hand
// in their copyable boxes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "app/core/Homes.hpp"
#include "app/core/Wiring.hpp"
#include "support/GatedTools.hpp"
#include "support/PaneWorld.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;

constexpr QSize kMcpPage{900, 1200};

json client(const char* name, const char* agent, bool live, const char* scope = "agent") {
  return {{"client", name}, {"agent", agent}, {"scope", scope}, {"at", 0}, {"live", live}};
}

// bothFound is a model whose agents' tools are both on this machine, their
// files under `homes`, their commands run by `tools`, and whose service
// program runs.
ModelWorld::Options bothFound(const Homes& homes, platform::Processes& tools = platform::Processes::system()) {
  ModelWorld::Options options;
  options.serviceProgram = testing::serviceBinary();
  options.wiring = [homes, &tools](const std::string& cli) {
    return Wiring(
        homes, cli, [](const std::string& tool) -> std::optional<std::filesystem::path> { return "/fake/bin/" + tool; },
        tools);
  };
  return options;
}

// bothShown is a model that stands both agents in for those on this
// machine, so nothing is read from the machine's own files.
void bothShown(AppModel& model) { model.setWiringShown(std::vector<Agent>{Agent::claudeCode, Agent::codex}); }

TEST(McpTest, NobodyHasSaidHelloYet) {
  PaneWorld panes;
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kMcpPage);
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
  auto& scene = panes.show("SettingsPane", kMcpPage);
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
      {"not executable", testing::fixturesDir() + "/journal/activity.log", false},
      {"the real service", testing::serviceBinary(), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld::Options options;
    options.serviceProgram = c.program;
    PaneWorld panes(options);
    panes.serve(ModelWorld::statusReply(1));
    bothShown(panes.model());
    panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
    auto& scene = panes.show("SettingsPane", kMcpPage);
    EXPECT_EQ(!c.runnable, scene.find("mcp-missing").isVisible());
    // No line to paste names a program that would not run.
    EXPECT_EQ(c.runnable, scene.text("mcp-run-how").startsWith("The same thing the buttons above do"));
    EXPECT_EQ(!c.runnable, scene.text("mcp-run-how").contains("service binary is missing"));
    EXPECT_EQ(c.runnable ? 2 : 0, scene.all("mcp-copy-codex").size() + scene.all("mcp-copy-claudeCode").size());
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
      panes.show("SettingsPane", kMcpPage, true).keep("settings-mcp-dark");
    }
  }
}

// On a home of the app's own the section says the command has to name it,
// its lines do (and only they), and the buttons that would write the usual
// home's entry are not offered.
TEST(McpTest, OnAHomeOfItsOwnTheLinesNameItAndNothingIsWrittenForIt) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "a home of its own" : "the usual home");
    ModelWorld::Options options;
    options.ownHome = own;
    options.serviceProgram = testing::serviceBinary();
    options.home = "/tmp/tmp.X1/Vellacort";
    PaneWorld panes(options);
    panes.serve(ModelWorld::statusReply(1));
    bothShown(panes.model());
    panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
    auto& scene = panes.show("SettingsPane", kMcpPage);
    EXPECT_EQ(own, scene.text("mcp-how").contains("VELLACORT_HOME"));
    EXPECT_EQ(!own, scene.text("mcp-how").contains("finds this computer's service on its own"));
    for (const char* agent : {"claudeCode", "codex"}) {
      SCOPED_TRACE(agent);
      const QString line = scene.text(QStringLiteral("mcp-copy-") + agent + QStringLiteral("-text"));
      EXPECT_EQ(own, line.contains(" -- env VELLACORT_HOME=/tmp/tmp.X1/Vellacort ")) << line.toStdString();
      EXPECT_EQ(line, panes.model().mcpCommand(QString(agent)));
      EXPECT_EQ(!own, scene.find(QStringLiteral("mcp-configure-") + agent).isEnabled());
    }
    if (own) {
      scene.keep("settings-mcp-own-home");
    }
  }
}

TEST(McpTest, EachAgentHasItsCommandBlockWithACopyButton) {
  ModelWorld::Options options;
  options.serviceProgram = testing::serviceBinary();
  PaneWorld panes(options);
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kMcpPage);
  for (const char* agent : {"claudeCode", "codex"}) {
    SCOPED_TRACE(agent);
    const QString id = QStringLiteral("mcp-copy-") + agent;
    EXPECT_EQ("Copy", scene.spoken(scene.find(id)));
    EXPECT_NO_THROW(scene.find(id + QStringLiteral("-text")));
  }
}

// Each agent's row follows the model's wiring state as read from the agents'
// own files when the section opens: configured (chip and Remove), absent
// (Configure), and a file that cannot be judged (the "cannot edit" chip, its
// reason, no button).
TEST(McpTest, EachAgentRowFollowsItsWiringState) {
  testing::TempDir dir;
  const Homes homes = Homes::current({{"VELLACORT_CLIENT_HOME", (dir.path() / "home").string()}});
  std::filesystem::create_directories(homes.codex);
  std::ofstream(homes.codex / "config.toml") << "[mcp_servers.vellacort]\ncommand = \"x\"\n";
  std::ofstream(homes.home / ".claude.json") << "{ not json";
  // Only reading states: no tool runs. Opening the section reads them.
  PaneWorld panes(bothFound(homes));
  panes.serve(ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
  auto& scene = panes.show("SettingsPane", kMcpPage);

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
  // Under each name, the agent's file as shown from the home.
  EXPECT_EQ("~/.claude.json", scene.text("mcp-where-claudeCode"));
  EXPECT_EQ("~/.codex/config.toml", scene.text("mcp-where-codex"));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("mcp-where-codex").rgba());
  scene.keep("settings-mcp-wired");
}

// While an edit runs, the agent's button takes its busy form and cannot be
// pressed, and the sentence of the agent's last edit is gone; when the edit
// ends, the row shows the state read again and the sentence this edit left,
// quiet under a configured agent and in the waiting colour under one that
// is not.
TEST(McpTest, AnEditShowsItsBusyFormThenTheStateAndSentenceItLeft) {
  const struct {
    const char* why;
    const char* agent;
    bool before;  // configured before the edit
    int status;   // how the agent's tool ends
    const char* busy;
    bool after;  // configured after it
    const char* said;
  } kCases[] = {
      {"configure succeeds", "codex", false, 0, "Configuring", true, "A new codex session picks it up."},
      {"configure fails", "claudeCode", false, 1, "Configuring", false, "Claude Code: not signed in"},
      {"remove fails", "codex", true, 1, "Removing", true, "Codex: not signed in"},
      {"remove succeeds", "claudeCode", true, 0, "Removing", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    testing::TempDir dir;
    const Homes homes = Homes::current({{"VELLACORT_CLIENT_HOME", (dir.path() / "home").string()}});
    std::filesystem::create_directories(homes.codex);
    if (c.before) {
      std::ofstream(homes.codex / "config.toml") << "[mcp_servers.vellacort]\ncommand = \"x\"\n";
      std::ofstream(homes.home / ".claude.json") << R"({"mcpServers": {"vellacort": {}}})";
    }
    testing::GatedTools tools(homes);
    tools.status = c.status;
    tools.said = "not signed in\n";
    PaneWorld panes(bothFound(homes, tools));
    panes.serve(ModelWorld::statusReply(1));
    panes.model().setWiringSaid({{c.agent, "An earlier edit's sentence."}});
    panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
    auto& scene = panes.show("SettingsPane", kMcpPage);
    const QString agent = c.agent;
    const QString other = agent == "codex" ? "claudeCode" : "codex";
    const QString button = (c.before ? "mcp-remove-" : "mcp-configure-") + agent;
    EXPECT_TRUE(scene.find("mcp-said-" + agent).isVisible());

    scene.click(scene.find(button));
    // The tool waits at the gate: the edit is running.
    EXPECT_EQ(c.busy, scene.text(button));
    EXPECT_FALSE(scene.find(button).isEnabled());
    EXPECT_EQ(c.before, scene.find("mcp-state-" + agent).isVisible());
    EXPECT_FALSE(scene.find("mcp-said-" + agent).isVisible());
    EXPECT_TRUE(scene.find((c.before ? "mcp-remove-" : "mcp-configure-") + other).isEnabled());
    if (std::string_view(c.why) == "remove fails") {
      scene.keep("settings-mcp-busy");
    }
    tools.open();
    EXPECT_TRUE(testing::waitFor([&] { return panes.model().wiringBusy().isEmpty(); }));
    scene.settle();

    EXPECT_EQ(c.after, scene.find("mcp-state-" + agent).isVisible());
    auto& after = scene.find((c.after ? "mcp-remove-" : "mcp-configure-") + agent);
    EXPECT_TRUE(after.isVisible());
    EXPECT_TRUE(after.isEnabled());
    EXPECT_EQ(c.after ? "Remove" : "Configure", after.property("text").toString());
    auto& said = scene.find("mcp-said-" + agent);
    EXPECT_EQ(*c.said != 0, said.isVisible());
    if (*c.said != 0) {
      EXPECT_EQ(c.said, said.property("text").toString());
      EXPECT_EQ((c.after ? scene.brand().quiet() : scene.brand().waiting()).rgba(),
                said.property("color").value<QColor>().rgba());
    }
    if (std::string_view(c.why) == "configure fails") {
      scene.keep("settings-mcp-failed");
    }
  }
}

// The agents with a row are those found on this machine (or the list the
// model stands in for them); the others are named on one line, and both
// command blocks stay.
TEST(McpTest, OnlyAgentsFoundHaveARowAndTheOthersAreNamed) {
  const struct {
    const char* why;
    std::vector<Agent> shown;
    QStringList rows;
    const char* others;  // "" for no line
  } kCases[] = {
      {"both", {Agent::claudeCode, Agent::codex}, {"claudeCode", "codex"}, ""},
      {"only Claude Code", {Agent::claudeCode}, {"claudeCode"}, "Not on this computer: Codex."},
      {"only Codex", {Agent::codex}, {"codex"}, "Not on this computer: Claude Code."},
      {"neither", {}, {}, "Not on this computer: Claude Code, Codex."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld::Options options;
    options.serviceProgram = testing::serviceBinary();
    PaneWorld panes(options);
    panes.serve(ModelWorld::statusReply(1));
    panes.model().setWiringShown(c.shown);
    panes.model().visit(Spot::Pane::settings, Spot::Section::mcp);
    auto& scene = panes.show("SettingsPane", kMcpPage);
    for (const char* agent : {"claudeCode", "codex"}) {
      SCOPED_TRACE(agent);
      EXPECT_EQ(c.rows.contains(agent), !scene.all(QStringLiteral("mcp-configure-") + agent).isEmpty());
      EXPECT_NO_THROW(scene.find(QStringLiteral("mcp-copy-") + agent + QStringLiteral("-text")));
    }
    auto& others = scene.find("mcp-not-here");
    EXPECT_EQ(*c.others != 0, others.isVisible());
    if (*c.others != 0) {
      EXPECT_EQ(c.others, others.property("text").toString());
      EXPECT_EQ(scene.brand().quiet().rgba(), others.property("color").value<QColor>().rgba());
    }
  }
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
      onCopy: (text) => Clipboard.copy(text)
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

// "Copied" lasts its time from the first press: a second press does not
// stretch it.
TEST(SnippetTest, CopiedLastsItsTimeFromTheFirstPress) {
  testing::QuickScene scene(kSnippet);
  auto& copy = scene.find("mcp-copy-codex");
  scene.hover(scene.find("box"));
  QElapsedTimer sinceFirst;
  scene.click(copy);
  sinceFirst.start();
  testing::waitFor([] { return false; }, std::chrono::milliseconds(900));
  ASSERT_EQ("Copied", copy.property("text").toString());
  scene.click(copy);
  EXPECT_TRUE(testing::waitFor([&] { return copy.property("text").toString() == "Copy"; }));
  // Timed from the second press it would read "Copied" until 2.3 s.
  EXPECT_LT(sinceFirst.elapsed(), 2200);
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
