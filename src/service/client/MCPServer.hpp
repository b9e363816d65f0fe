#pragma once
// MCPServer is the MCP bridge an agent starts (`vellacort-service mcp`): a
// JSON-RPC 2.0 server over standard input and output, one message per line,
// offering four tools. Each tool hands its arguments to the gate and turns
// the gate's result into one block of text worded for an AI agent to act
// on. The server keeps nothing between messages, needs no "initialize"
// first, and never reaches the service except through its gate.
//
// MCPServer says what each message means and what its reply is; serving
// a stream is MCPBridge's work, which keeps reading while a tool call
// waits for the phone and hands the calls to `call`.
// answer and handle answer one message at once, a tool call included, for
// callers that need no more.
// Every request it can parse gets exactly one reply line, unless the agent
// cancels it; notifications (a method and no id) and the client's own
// responses (a "result" or an "error" and no method) get none. A line
// longer than kMaxLine is never buffered: its bytes up to the newline are
// dropped and it is answered with the error "that line is too long", under
// the id its start or its end shows (LongLineId), else under null.
//
// A tool's text argument given as a value of another type, or arguments
// that are not an object, are refused in a sentence naming them, never
// dropped; the values the service reads itself (request_approval's
// fields, authenticated_request's headers and body) go to it as given.
//
// A tool that fails with anything but the gate's own sentence tells the
// agent Unanswered::kSentence; the original text goes to the journal.
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/base/AgentProtocol.hpp"
#include "service/base/Journal.hpp"
#include "service/client/Gate.hpp"

namespace vellacort::service {

class MCPServer {
 public:
  // The protocol version answered when the client names none.
  static constexpr std::string_view kProtocolVersion = "2025-06-18";
  // The most characters of an upstream body one tool result shows; an agent
  // pays for every character it reads.
  static constexpr std::size_t kMaxShownBody = 16000;
  // The deepest nesting of objects and lists a message may have; deeper
  // lines are answered as unparseable rather than walked.
  static constexpr int kMaxDepth = 512;
  // The most bytes one input line may hold, the agent socket's own limit:
  // a longer message could not be passed on to the service anyway.
  static constexpr std::size_t kMaxLine = AgentProtocol::maxLine;
  // The sentence of a line over kMaxLine.
  static constexpr const char* kTooLong = AgentProtocol::tooLong;
  // The body shown in place of one the service withheld: the tool result
  // carries the status alone, as it does for every answer.
  static inline const std::string kWithheld = std::string(AgentProtocol::withheld) + ", only its status";

  // Read is one input line as the server takes it: blank (nothing to
  // answer), or a message, which is nothing when the line is not a JSON
  // object (answered with the parse error).
  struct Read {
    bool blank = false;
    std::optional<nlohmann::json> message;
  };

  // MCPServer answers through `gate`, which must outlive it, and journals
  // failures that are not the system's own in `journal` (none: not noted).
  explicit MCPServer(Gate& gate, Journal* journal = nullptr) : gate_(gate), journal_(journal) {}

  // serve reads `input` until it ends, through an MCPBridge writing to
  // `output`, and returns once every call has ended. A last line without
  // its newline is dropped unanswered.
  void serve(std::istream& input, std::ostream& output);

  // read takes one input line apart: carriage returns dropped, blank or
  // not, parsed or not.
  static Read read(std::string_view line);
  // written is a reply as its output line, ending in a newline, or nothing
  // when it cannot be written.
  static std::optional<std::string> written(const nlohmann::json& reply);

  // answer gives the reply to one input line, ending in a newline, or
  // nothing for a blank line or a notification.
  std::optional<std::string> answer(std::string_view line);

  // handle gives the reply to one parsed message, or nothing for a
  // notification or a response.
  std::optional<nlohmann::json> handle(const nlohmann::json& message);

  // unknownTool is the error that answers a "tools/call" whose params name
  // no tool of this server (JSON-RPC's invalid params, as MCP has it), or
  // nothing when they name one. "isError" is kept for a tool that ran and
  // failed, so an agent never takes a misspelt name for a refusal.
  static std::optional<nlohmann::json> unknownTool(const nlohmann::json& id, const nlohmann::json& params);

  // call runs the tool that "tools/call" params name and gives its result
  // object; an unknown tool, which handle and the bridge answer with
  // unknownTool before calling, is a result with "isError" true. The tools
  // that raise a request take `withdrawal`, through which the caller may
  // give the call up while it runs; without one it runs to its end.
  nlohmann::json call(const nlohmann::json& params);
  nlohmann::json call(const nlohmann::json& params, Withdrawal& withdrawal);

  // The four tools, each taking the call's arguments and giving a result.
  nlohmann::json approval(const nlohmann::json& arguments, Withdrawal& withdrawal);
  nlohmann::json request(const nlohmann::json& arguments, Withdrawal& withdrawal);
  nlohmann::json listing();
  nlohmann::json signing(const nlohmann::json& arguments, Withdrawal& withdrawal);

  // cancel withdraws a request the bridge raised, through the gate; from
  // any thread, and it never throws.
  void cancel(const std::string& requestID) { gate_.cancel(requestID); }

  // tools is the four tool definitions, in the order "tools/list" gives them.
  static const nlohmann::json& tools();

  // result, error and said build a success reply, an error reply and a tool
  // result.
  static nlohmann::json result(const nlohmann::json& id, nlohmann::json object);
  static nlohmann::json error(const nlohmann::json& id, int code, const std::string& message);
  static nlohmann::json said(const std::string& text, bool failed);

 private:
  Gate& gate_;
  Journal* journal_;
};

}  // namespace vellacort::service
