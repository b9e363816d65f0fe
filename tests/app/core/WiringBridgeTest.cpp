// The entry the app writes into an agent's configuration, started as the
// agent starts it: the command and arguments read back from the file by a
// reader of its own (JSON here, Python's TOML reader for Codex's file),
// run with the agent's environment. It must start the service's MCP bridge,
// which answers "initialize" and reaches the running service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/Wiring.hpp"
#include "platform/Files.hpp"
#include "platform/Processes.hpp"
#include "support/Child.hpp"
#include "support/ServeHarness.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

namespace fs = std::filesystem;

class WiringBridgeTest : public e2e::ServeHarness {
 protected:
  // entry reads the service's entry back from the agent's file: its
  // command and arguments.
  std::vector<std::string> entry(Agent agent) const {
    const fs::path file = Wiring::file(agent, homes_);
    nlohmann::json server;
    if (agent == Agent::claudeCode) {
      server = nlohmann::json::parse(platform::Files::readText(file).value())["mcpServers"]["vellacort"];
    } else {
      const platform::Finished read = platform::Processes::system().run(
          {"python3",
           {"-c",
            "import json, sys, tomllib\n"
            "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))['mcp_servers']['vellacort']))",
            file.string()},
           {},
           std::chrono::seconds(20)});
      EXPECT_EQ(read.status, 0) << read.err;
      server = nlohmann::json::parse(read.out);
    }
    std::vector<std::string> command{server["command"].get<std::string>()};
    for (const auto& arg : server["args"]) {
      command.push_back(arg.get<std::string>());
    }
    return command;
  }

  const fs::path clients_ = root_ / "clients";
  const Homes homes_ = Homes::current({{"VELLACORT_CLIENT_HOME", clients_.string()}});
};

TEST_F(WiringBridgeTest, TheWrittenEntryStartsTheBridgeAndItAnswers) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  const Wiring wiring(homes_, testing::serviceBinary(), [](const std::string&) { return std::optional<fs::path>(); });
  for (const Agent agent : Agents::all) {
    SCOPED_TRACE(Agents::id(agent));
    wiring.configure(agent);
    const std::vector<std::string> command = entry(agent);
    EXPECT_EQ(command, (std::vector<std::string>{testing::serviceBinary(), "mcp", "--client", Agents::tool(agent)}));
    e2e::Child bridge(command, environment());
    ASSERT_TRUE(bridge.started());
    bridge.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
                 "\n");
    const auto initialized = bridge.line();
    ASSERT_TRUE(initialized.has_value());
    const nlohmann::json reply = nlohmann::json::parse(*initialized);
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["result"]["protocolVersion"], "2025-03-26");
    bridge.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_credentials","arguments":{}}})"
                 "\n");
    const auto listed = bridge.line();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(nlohmann::json::parse(*listed)["result"].value("isError", true), false) << *listed;
    EXPECT_EQ(bridge.finish(), 0);
  }
}

}  // namespace
}  // namespace vellacort::app
