#pragma once
// McpBridge runs the service's MCP bridge (`vellacort-service mcp`) as a
// real child process, the way an agent does, and speaks JSON-RPC to it
// over its standard input and output: one request line, one reply line.
// A tool call may be sent and its reply read later, so a test can play the
// phone while the agent waits.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Child.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {

class McpBridge {
 public:
  // McpBridge starts the bridge on `home` as the agent `client`, with the
  // signals in `ignored` ignored from the start.
  McpBridge(const std::filesystem::path& home, const std::string& client = "test", const std::vector<int>& ignored = {})
      : child_({testing::serviceBinary(), "mcp", "--client", client}, {{"VELLACORT_HOME", home.string()}}, ignored) {}
  McpBridge(const McpBridge&) = delete;
  McpBridge& operator=(const McpBridge&) = delete;

  // send writes a "tools/call" of `tool` and gives its id; the reply is read
  // with reply(). A given `meta` goes into the params as "_meta".
  int send(const std::string& tool, const nlohmann::json& arguments, const nlohmann::json& meta = nullptr) {
    const int id = ++lastID_;
    nlohmann::json message = {{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", tool}, {"arguments", arguments}}}};
    if (!meta.is_null()) {
      message["params"]["_meta"] = meta;
    }
    write(message);
    return id;
  }

  // write sends one message as a line, as it is.
  void write(const nlohmann::json& message) { EXPECT_TRUE(child_.write(message.dump() + "\n")); }

  // cancel tells the bridge the agent gave up the call `id`.
  void cancel(int id) {
    write({{"jsonrpc", "2.0"},
           {"method", "notifications/cancelled"},
           {"params", {{"requestId", id}, {"reason", "Request timed out"}}}});
  }

  // message reads the next line the bridge wrote, whatever it is; nothing
  // when none came in time.
  std::optional<nlohmann::json> message(std::chrono::milliseconds wait) {
    const auto line = child_.line(wait);
    if (!line) {
      return std::nullopt;
    }
    return nlohmann::json::parse(*line);
  }

  // closeInput ends the bridge's input, as an agent that exits does.
  void closeInput() { child_.closeInput(); }
  // closeOutput stops reading the bridge's output, its input left open.
  void closeOutput() { child_.closeOutput(); }
  // signal sends the bridge `number`, as a Ctrl-C or a kill does.
  void signal(int number) { child_.signal(number); }
  // ended closes the bridge's input and waits up to `wait` for it to exit.
  bool ended(std::chrono::milliseconds wait) { return child_.ended(wait); }
  // exited waits up to `wait` for the bridge to exit, its input left open;
  // reading none of its output when `drain` is false.
  bool exited(std::chrono::milliseconds wait, bool drain = true) { return child_.exited(wait, drain); }
  // narrowOutput shrinks the bridge's output pipe to a page, before it writes.
  bool narrowOutput() { return child_.narrowOutput(); }
  // outputFull tells whether the bridge's output is full, nobody reading it.
  bool outputFull() const { return child_.outputFull(); }
  pid_t pid() const { return child_.pid(); }

  // reply reads the next reply line; a null value when none came in time.
  nlohmann::json reply(std::chrono::milliseconds wait = std::chrono::milliseconds(20000)) {
    const auto line = child_.line(wait);
    if (!line) {
      ADD_FAILURE() << "the MCP bridge did not answer";
      return nullptr;
    }
    return nlohmann::json::parse(*line);
  }

  // replyPastProgress reads past the progress notes of a call that asked
  // for them to the next other line, as reply does.
  nlohmann::json replyPastProgress(std::chrono::milliseconds wait = std::chrono::milliseconds(20000)) {
    for (;;) {
      nlohmann::json line = reply(wait);
      if (!line.is_object() || line.value("method", "") != "notifications/progress") {
        return line;
      }
    }
  }

  // call sends a tool call and waits for its reply.
  nlohmann::json call(const std::string& tool, const nlohmann::json& arguments) {
    send(tool, arguments);
    return reply();
  }

  // text gives the one text block of a tool result, and whether it failed.
  static std::string text(const nlohmann::json& reply) {
    if (!reply.is_object() || !reply.contains("result")) {
      return "<no result: " + reply.dump() + ">";
    }
    const auto& result = reply["result"];
    std::string out = result["content"][0]["text"].get<std::string>();
    if (result.value("isError", false)) {
      out = "[error] " + out;
    }
    return out;
  }

  int finish() { return child_.finish(); }

 private:
  Child child_;
  int lastID_ = 0;
};

}  // namespace vellacort::e2e
