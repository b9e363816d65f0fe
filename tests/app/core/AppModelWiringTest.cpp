/*
 * Drives an AppModel through connecting and disconnecting agents, with fake command-line tools and
 * homes in a temporary folder. A press goes to wire(), which starts the edit on another thread;
 * its outcome comes back through the event loop, so a test has to spin that loop before it reads
 * what the edit left. The fake tools are gated by open(), which lets a test look at the model, or
 * destroy it, with the edit still pending. The remaining tests cover which agents are found, which
 * clients count as connected, and the command a person can run by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "app/core/AppModel.hpp"
#include "platform/Files.hpp"
#include "platform/Processes.hpp"
#include "support/GatedTools.hpp"
#include "support/ModelWorld.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;

using testing::GatedTools;

// Members are built in the order they are declared: homes_ takes its path from dir_, and tools_
// takes homes_. Moving one above what it needs would hand it an unbuilt object.
class AppModelWiringTest : public ::testing::Test {
 protected:
  AppModelWiringTest() { fs::create_directories(homes_.codex); }

  testing::ModelWorld::Options options() {
    testing::ModelWorld::Options options;
    // installed_ and held_ are read when this factory is called, not when options() returns. The
    // finder then keeps copies: a later change to installed_ does not reach a Wiring already made,
    // and each live copy of the finder adds one to held_'s count, which is all that held is there
    // for.
    options.wiring = [this](const std::string& cli) {
      // Only the tools in `installed` are on this computer.
      return Wiring(
          homes_, cli,
          [installed = installed_, held = held_](const std::string& tool) -> std::optional<fs::path> {
            if (!installed.contains(tool)) {
              return std::nullopt;
            }
            return fs::path("/fake/bin") / tool;
          },
          tools_);
    };
    return options;
  }

  // finished spins the event loop until no edit runs.
  bool finished(AppModel& model) {
    // Callers assert the result, since going on with an edit still running would read a model its
    // outcome has not reached.
    return testing::waitFor([&] { return model.wiringBusy().isEmpty(); });
  }

  testing::TempDir dir_;
  const Homes homes_ = Homes::current({{"VELLACORT_CLIENT_HOME", (dir_.path() / "home").string()}});
  std::set<std::string> installed_{"claude", "codex"};
  // held_ is shared by every Wiring the model makes, so its count shows
  // when an edit's thread has let go of its own.
  std::shared_ptr<int> held_ = std::make_shared<int>(0);
  GatedTools tools_{homes_};
};

TEST_F(AppModelWiringTest, AnEditRunsOffTheMainThreadAndItsOutcomeLandsOnIt) {
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  model.readWiring();
  EXPECT_EQ(model.wired(), (QMap<QString, Wired>{{"claudeCode", Wired::absent()}, {"codex", Wired::absent()}}));
  int saidSignals = 0;
  QObject::connect(&model, &AppModel::wiringSaidChanged, [&] { ++saidSignals; });

  model.wire(Agent::claudeCode, true);
  model.wire(Agent::codex, true);
  // The gate is still shut here, so both edits are pending together: one agent's edit does not
  // hold back another's.
  EXPECT_EQ(model.wiringBusy(), (QStringList{"claudeCode", "codex"}));
  tools_.open();
  ASSERT_TRUE(finished(model));
  ASSERT_EQ(tools_.count(), 2u);
  for (const auto& thread : tools_.threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  EXPECT_EQ(model.wiringSaid(), (QMap<QString, QString>{{"claudeCode", "A new claude session picks it up."},
                                                        {"codex", "A new codex session picks it up."}}));
  // One signal for each agent's outcome. Neither agent had a sentence before its press, so the
  // presses themselves add nothing to the count.
  EXPECT_EQ(saidSignals, 2);
  EXPECT_EQ(model.wired(), (QMap<QString, Wired>{{"claudeCode", Wired::configured()}, {"codex", Wired::configured()}}));
  EXPECT_EQ(model.property("wired").toMap().value("codex").toMap().value("state"), "configured");
}

TEST_F(AppModelWiringTest, ASecondPressWhileTheEditRunsIsIgnored) {
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  model.wire(Agent::claudeCode, true);
  model.wire(Agent::claudeCode, true);
  // The opposite request, through the overload that takes an id, is dropped too: what counts is
  // that this agent is busy, not which way the edit goes. Three presses end as one tool run.
  model.wire("claudeCode", false);
  tools_.open();
  ASSERT_TRUE(finished(model));
  EXPECT_EQ(tools_.count(), 1u);
}

TEST_F(AppModelWiringTest, AnEditThatOutlivesItsModelHandsItsOutcomeToNoOne) {
  auto world = std::make_unique<testing::ModelWorld>(options());
  world->model().wire(Agent::codex, true);
  // The model has to be gone before the gate opens; otherwise the outcome could still find it
  // alive.
  world.reset();
  tools_.open();
  // The thread hands its outcome to the event queue before it lets go of
  // its Wiring; spinning the loop until then delivers that outcome too.
  ASSERT_TRUE(testing::waitFor([&] { return held_.use_count() == 1; }));
  // The wait can end on the count before the loop has handled an outcome posted just ahead of it.
  // This pass delivers such a late one while the test can still catch a crash.
  QCoreApplication::processEvents();
  EXPECT_EQ(tools_.count(), 1u);
}

TEST_F(AppModelWiringTest, AFailedRemovalLeavesItsSentenceAndASuccessfulOneNone) {
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  tools_.open();
  tools_.status = 1;
  tools_.said = "No MCP server found with name: vellacort\n";
  model.wire(Agent::claudeCode, false);
  ASSERT_TRUE(finished(model));
  // The sentence is the agent's display name, a colon and the tool's own words without their final
  // newline.
  EXPECT_EQ(model.wiringSaid().value("claudeCode"), "Claude Code: No MCP server found with name: vellacort");
  tools_.status = 0;
  model.wire(Agent::claudeCode, false);
  // Checked before the loop spins: the new press clears the old sentence at once, without waiting
  // for its outcome.
  EXPECT_FALSE(model.wiringSaid().contains("claudeCode"));
  ASSERT_TRUE(finished(model));
  EXPECT_FALSE(model.wiringSaid().contains("claudeCode"));
  EXPECT_EQ(model.wired().value("claudeCode"), Wired::absent());
}

TEST_F(AppModelWiringTest, OnlyAgentsFoundAreReadAndTheShownListStandsInForThem) {
  installed_ = {"codex"};
  // This is valid TOML, but an inline table is closed: a later [mcp_servers.name] table may not
  // add to it. The model reports such a file as unreadable, not as absent.
  platform::Files::writeAtomically(homes_.codex / "config.toml", "mcp_servers = {}\n");
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  model.readWiring();
  ASSERT_EQ(model.wired().keys(), QStringList{"codex"});
  EXPECT_EQ(model.wired().value("codex").state, Wired::State::unreadable);
  EXPECT_EQ(model.wiringMissingIds(), QStringList{"claudeCode"});

  installed_ = {};
  testing::ModelWorld shown(options());
  // With no tool installed, the shown list decides who is missing: codex is listed, so only
  // claudeCode is left. Being listed does not get codex read, and wired() stays empty.
  shown.model().setWiringShown(std::vector<Agent>{Agent::codex});
  shown.model().readWiring();
  EXPECT_TRUE(shown.model().wired().isEmpty());
  EXPECT_EQ(shown.model().wiringMissingAgents(), std::vector<Agent>{Agent::claudeCode});
}

TEST_F(AppModelWiringTest, ConnectedAgentsAndTheCommandLines) {
  testing::ModelWorld world(options());
  world.up();
  // Three clients, of which the two with scope "agent" are kept. The terminal one is live, yet
  // mcpConnected() stays false until an agent's client is live as well.
  world.service->replies["clients"] = {
      {"ok", true},
      {"clients",
       {{{"client", "claude"}, {"agent", "a1"}, {"scope", "agent"}, {"at", 1}, {"live", false}},
        {{"client", "cli"}, {"agent", "t"}, {"scope", "terminal"}, {"at", 2}, {"live", true}},
        {{"client", ""}, {"agent", "b2"}, {"scope", "agent"}, {"at", 3}, {"live", false}}}}};
  AppModel& model = world.model();
  model.refresh();
  const QList<Client> agents = model.mcpClients();
  ASSERT_EQ(agents.size(), 2);
  EXPECT_EQ(AppModel::clientId(agents[0]), "claude/a1");
  // An empty client name still leaves the slash, so the id keeps its two parts.
  EXPECT_EQ(AppModel::clientId(agents[1]), "/b2");
  EXPECT_FALSE(model.mcpConnected());
  world.service->replies["clients"]["clients"][2]["live"] = true;
  model.refresh();
  EXPECT_TRUE(model.mcpConnected());

  EXPECT_EQ(model.mcpCommand(Agent::claudeCode),
            "claude mcp add --scope user vellacort -- /opt/vellacort/bin/vellacort-service mcp --client claude");
  EXPECT_EQ(model.mcpCommand("codex"),
            "codex mcp add vellacort -- /opt/vellacort/bin/vellacort-service mcp --client codex");
}

// The line to run by hand carries what reaches this app's service: on a
// home of the app's own, VELLACORT_HOME naming it through `env`; every word
// a shell would read otherwise is quoted.
TEST_F(AppModelWiringTest, TheCommandToRunByHandNamesAHomeOfTheAppsOwn) {
  // In the first row the home is set but not used, because ownHome is false. In the last, the
  // shell sees 'VELLACORT_HOME=/home/ada/Ada'\''s home/$HOME': the quote closes, an escaped quote
  // follows and the quoting opens again, so $HOME stays plain text.
  const struct {
    const char* why;
    bool ownHome;
    std::string program;
    std::string home;
    QString claude;
  } kCases[] = {
      {"the usual home", false, "/opt/vellacort/bin/vellacort-service", "/tmp/own",
       "claude mcp add --scope user vellacort -- /opt/vellacort/bin/vellacort-service mcp --client claude"},
      {"a home of its own", true, "/opt/vellacort/bin/vellacort-service", "/tmp/tmp.X1/Vellacort",
       "claude mcp add --scope user vellacort -- env VELLACORT_HOME=/tmp/tmp.X1/Vellacort "
       "/opt/vellacort/bin/vellacort-service mcp --client claude"},
      {"spaces and a quote", true, "/opt/my apps/vellacort-service", "/home/ada/Ada's home/$HOME",
       "claude mcp add --scope user vellacort -- env 'VELLACORT_HOME=/home/ada/Ada'\\''s home/$HOME' "
       "'/opt/my apps/vellacort-service' mcp --client claude"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    testing::ModelWorld::Options options;
    options.ownHome = c.ownHome;
    options.serviceProgram = c.program;
    options.home = c.home;
    testing::ModelWorld world(options);
    EXPECT_EQ(world.model().ownServiceHome(), c.ownHome);
    EXPECT_EQ(world.model().mcpCommand(Agent::claudeCode), c.claude);
  }
}

// Run through a shell, the line's bridge command reaches the service of a
// home of the app's own, whatever the home's name holds: the shell gives the
// program VELLACORT_HOME and the arguments exactly.
TEST_F(AppModelWiringTest, TheCommandToRunByHandSurvivesAShell) {
  testing::TempDir dir;
  // Each odd character tests a different shell rule: word splitting, variables, command
  // substitution, escapes and both kinds of quotes. Only the name matters, so the folder is not
  // created.
  const std::string home = (dir.path() / "Ada's home $HOME `x` \\ \"q\"").string();
  testing::ModelWorld::Options options;
  options.ownHome = true;
  options.serviceProgram = "/usr/bin/printenv";
  options.home = home;
  testing::ModelWorld world(options);
  const QString line = world.model().mcpCommand(Agent::codex);
  const QString prefix = QStringLiteral("codex mcp add vellacort -- ");
  ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
  // The bridge's part, with printenv standing in for the service and the
  // bridge's own arguments left out, prints the home it is given.
  QString bridge = line.mid(prefix.size());
  bridge.chop(QStringLiteral(" mcp --client codex").size());
  // The shell runs env VELLACORT_HOME=<home> /usr/bin/printenv VELLACORT_HOME. printenv exits with
  // 1 when the variable is not set, and adds one newline to the value it prints.
  const platform::Finished printed = platform::Processes::system().run(
      {.program = "/bin/sh", .arguments = {"-c", bridge.toStdString() + " VELLACORT_HOME"}});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, home + "\n");
}

}  // namespace
}  // namespace vellacort::app
