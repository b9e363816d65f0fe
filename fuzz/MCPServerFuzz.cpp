// Feeds arbitrary bytes, cut into lines, to the MCP bridge over a gate that
// answers at once. An agent waits for the answer to every request it sends,
// so: every line that parses as an object with an "id" gets exactly one
// reply line, and that line is a JSON-RPC reply (version "2.0", an "id",
// exactly one of "result" and "error") carrying the request's id unless it
// is the parse error; every line that does not parse as an object gets the
// parse error; a blank line, a notification and the client's own response
// get nothing (a line the bridge refuses to walk may get the parse error
// instead). Serving the whole input gives exactly the answers of its
// complete lines, a line over the cap answered as too long: the tool calls'
// replies in the order the calls came, the others at once, so each may
// overtake a tool call's. An input that cancels a call, or queues more calls
// than the bridge holds, is served for its own sake only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Check.hpp"
#include "service/client/MCPBridge.hpp"
#include "service/client/MCPServer.hpp"

using nlohmann::json;
using namespace vellacort::service;

namespace {

constexpr std::string_view kParseError =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
    "\n";

using vellacort::fuzz::check;

// QuickGate answers every tool at once, echoing what it was given into its
// results so that odd texts reach the bridge's wording and clipping.
class QuickGate final : public Gate {
 public:
  Answer ask(const std::string& operation, const json& fields, const std::optional<std::string>& reason,
             Withdrawal&) override {
    return {fields.size() % 2 ? Verdict::approved : Verdict::failed, operation, reason.value_or(""), operation};
  }
  Sent send(const std::string& secret, const std::string& method, const std::string& url, const std::optional<json>&,
            const std::optional<json>& body, const std::optional<std::string>&, Withdrawal&) override {
    return {secret.empty() ? Verdict::denied : Verdict::approved,
            method,
            static_cast<std::int64_t>(url.size()) - 100,
            body && body->is_string() ? body->get<std::string>() : url,
            secret.size() % 2 == 1,
            method.size() % 2 == 1,
            secret,
            url.size() % 3 == 0};
  }
  SignedIn signIn(const std::string& site, const std::optional<std::string>& secret,
                  const std::optional<std::string>& reason, Withdrawal&) override {
    return {static_cast<Verdict>(site.size() % 5),
            site,
            secret.value_or(""),
            {reason.value_or("")},
            secret ? std::optional<std::int64_t>(static_cast<std::int64_t>(site.size()) * 1'000'000'000'000LL)
                   : std::nullopt,
            reason.has_value(),
            site};
  }
  void cancel(const std::string&) override {}
  std::vector<json> credentials() override {
    if (++listed_ % 3 == 0) {
      throw GateError::down("the store is away");
    }
    return listed_ % 3 == 1 ? std::vector<json>{} : std::vector<json>{{{"name", "gh"}, {"n", 1.5}}};
  }

 private:
  int listed_ = 0;
};

void checkReply(std::string_view line, const std::optional<std::string>& reply) {
  std::string cleaned;
  for (char c : line) {
    if (c != '\r') {
      cleaned.push_back(c);
    }
  }
  if (cleaned.find_first_not_of(" \t") == std::string::npos) {
    check(!reply);
    return;
  }
  json message = json::parse(cleaned, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    check(reply && *reply == kParseError);
    return;
  }
  if (!message.contains("method") && (message.contains("result") || message.contains("error"))) {
    // The client's own response is never answered.
    check(!reply || *reply == kParseError);
    return;
  }
  const bool hasMethod = message.contains("method") && message["method"].is_string();
  const bool hasID = message.contains("id");
  if (hasMethod && !hasID) {
    check(!reply || *reply == kParseError);
    return;
  }
  check(reply.has_value());
  check(!reply->empty() && reply->find('\n') == reply->size() - 1);
  json written = json::parse(*reply, nullptr, false);
  check(written.is_object());
  check(written.value("jsonrpc", "") == "2.0");
  check(written.contains("id"));
  check(written.contains("result") != written.contains("error"));
  if (*reply != kParseError) {
    check(written["id"] == (hasID ? message["id"] : json(nullptr)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  QuickGate gate;
  MCPServer server(gate);

  std::vector<std::string> expected;
  // The tool calls' replies, in order, in the two lanes the bridge serves
  // them in: listings (which ask nothing of the person) beside the rest.
  std::vector<std::string> calls;
  std::vector<std::string> listings;
  bool comparable = true;
  std::size_t queued = 0;
  std::size_t listed = 0;
  std::size_t start = 0;
  for (std::size_t newline = input.find('\n'); newline != std::string::npos; newline = input.find('\n', start)) {
    const std::string_view line(input.data() + start, newline - start);
    std::optional<std::string> reply;
    if (line.size() > MCPServer::kMaxLine) {
      // Never read: the bridge says it was too long.
      reply = R"({"error":{"code":-32700,"message":"that line is too long"},"id":null,"jsonrpc":"2.0"})"
              "\n";
    } else {
      reply = server.answer(line);
      checkReply(line, reply);
      const MCPServer::Read taken = MCPServer::read(line);
      if (taken.message) {
        const json& message = *taken.message;
        const bool named = message.contains("method") && message["method"].is_string();
        const std::string method = named ? message["method"].get<std::string>() : "";
        if (method == "tools/call" && message.contains("id")) {
          const json* params =
              message.contains("params") && message["params"].is_object() ? &message["params"] : nullptr;
          const bool listing = params != nullptr && params->contains("name") && (*params)["name"].is_string() &&
                               (*params)["name"].get<std::string>() == "list_credentials";
          comparable = comparable && ++(listing ? listed : queued) <= MCPBridge::kMaxQueued;
          if (reply) {
            (listing ? listings : calls).push_back(*reply);
          }
        }
        comparable = comparable && method != "notifications/cancelled";
      }
    }
    if (reply) {
      expected.push_back(*reply);
    }
    start = newline + 1;
  }

  // The gate's listing answer turns with each call; serve a fresh pair.
  QuickGate again;
  MCPServer served(again);
  std::istringstream in(input);
  std::ostringstream out;
  served.serve(in, out);
  if (!comparable) {
    return 0;
  }
  std::vector<std::string> written;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    written.push_back(line + "\n");
  }
  // The tool calls' replies keep their order in each lane among the lines
  // written...
  for (const std::vector<std::string>* lane : {&calls, &listings}) {
    std::size_t next = 0;
    for (const auto& line : written) {
      if (next < lane->size() && line == (*lane)[next]) {
        ++next;
      }
    }
    check(next == lane->size());
  }
  // ...and every line is written once, whole.
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  check(written == expected);
  return 0;
}
