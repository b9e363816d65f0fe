#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "app/core/AppModel.hpp"
#include "platform/Files.hpp"
#include "support/GatedTools.hpp"
#include "support/ModelWorld.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;

using testing::GatedTools;

class AppModelWiringTest : public ::testing::Test {
 protected:
  AppModelWiringTest() { fs::create_directories(homes_.codex); }

  testing::ModelWorld::Options options() {
    testing::ModelWorld::Options options;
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
  EXPECT_EQ(model.wiringBusy(), (QStringList{"claudeCode", "codex"}));
  tools_.open();
  ASSERT_TRUE(finished(model));
  ASSERT_EQ(tools_.count(), 2u);
  for (const auto& thread : tools_.threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  EXPECT_EQ(model.wiringSaid(), (QMap<QString, QString>{{"claudeCode", "A new claude session picks it up."},
                                                        {"codex", "A new codex session picks it up."}}));
  EXPECT_EQ(saidSignals, 2);
  EXPECT_EQ(model.wired(), (QMap<QString, Wired>{{"claudeCode", Wired::configured()}, {"codex", Wired::configured()}}));
  EXPECT_EQ(model.property("wired").toMap().value("codex").toMap().value("state"), "configured");
}

TEST_F(AppModelWiringTest, ASecondPressWhileTheEditRunsIsIgnored) {
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  model.wire(Agent::claudeCode, true);
  model.wire(Agent::claudeCode, true);
  model.wire("claudeCode", false);
  tools_.open();
  ASSERT_TRUE(finished(model));
  EXPECT_EQ(tools_.count(), 1u);
}

TEST_F(AppModelWiringTest, AnEditThatOutlivesItsModelHandsItsOutcomeToNoOne) {
  auto world = std::make_unique<testing::ModelWorld>(options());
  world->model().wire(Agent::codex, true);
  world.reset();
  tools_.open();
  // The thread hands its outcome to the event queue before it lets go of
  // its Wiring; spinning the loop until then delivers that outcome too.
  ASSERT_TRUE(testing::waitFor([&] { return held_.use_count() == 1; }));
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
  EXPECT_EQ(model.wiringSaid().value("claudeCode"), "Claude Code: No MCP server found with name: vellacort");
  tools_.status = 0;
  model.wire(Agent::claudeCode, false);
  EXPECT_FALSE(model.wiringSaid().contains("claudeCode"));
  ASSERT_TRUE(finished(model));
  EXPECT_FALSE(model.wiringSaid().contains("claudeCode"));
  EXPECT_EQ(model.wired().value("claudeCode"), Wired::absent());
}

TEST_F(AppModelWiringTest, OnlyAgentsFoundAreReadAndTheShownListStandsInForThem) {
  installed_ = {"codex"};
  platform::Files::writeAtomically(homes_.codex / "config.toml", "mcp_servers = {}\n");
  testing::ModelWorld world(options());
  AppModel& model = world.model();
  model.readWiring();
  ASSERT_EQ(model.wired().keys(), QStringList{"codex"});
  EXPECT_EQ(model.wired().value("codex").state, Wired::State::unreadable);
  EXPECT_EQ(model.wiringMissingIds(), QStringList{"claudeCode"});

  installed_ = {};
  testing::ModelWorld shown(options());
  shown.model().setWiringShown(std::vector<Agent>{Agent::codex});
  shown.model().readWiring();
  EXPECT_TRUE(shown.model().wired().isEmpty());
  EXPECT_EQ(shown.model().wiringMissingAgents(), std::vector<Agent>{Agent::claudeCode});
}

TEST_F(AppModelWiringTest, ConnectedAgentsAndTheCommandLines) {
  testing::ModelWorld world(options());
  world.up();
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

}  // namespace
}  // namespace vellacort::app
