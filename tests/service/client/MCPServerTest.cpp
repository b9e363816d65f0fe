/*
 * Exercises a server that reads JSON-RPC messages one per line and turns an agent's tool calls
 * into calls on a Gate. Tests enter it at different depths: serve runs whole streams, answer takes
 * one line and gives the reply as text, handle takes a parsed message, and call takes just the
 * params of a tool call. Behind the server stands a fake gate that returns preset answers and
 * records its arguments, so a test can check both what the agent is told and what reached the
 * gate. The fixture builds a new gate, journal and server for each test, and a test sets the
 * gate's answer before it calls a tool.
 */
#include "service/client/MCPServer.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/JsonWriter.hpp"
#include "service/base/Journal.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

// Compared byte for byte, so key order and the closing newline count. The id is null because a
// line that can't be read has no id to answer under.
const char* const kParseError = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"
                                "\n";

// FakeGate answers every tool with what the test set and keeps what it was
// asked.
class FakeGate final : public Gate {
 public:
  // Holds copies, since the arguments of ask are references that need not outlive the call. fields
  // is plain json: when the agent gives no fields, a null arrives here.
  struct Asked {
    std::string operation;
    json fields;
    std::optional<std::string> reason;
  };
  // headers and body are optional, so a test can tell an argument that was absent from one that
  // carried a value of an odd type.
  struct SendAsked {
    std::string secret, method, url;
    std::optional<json> headers, body;
    std::optional<std::string> reason;
  };
  struct SignInAsked {
    std::string site;
    std::optional<std::string> secret, reason;
  };

  Answer ask(const std::string& operation, const json& fields, const std::optional<std::string>& reason,
             Withdrawal&) override {
    // Recorded before the throw, so a call that ends in an exception still counts as asked.
    asked.push_back({operation, fields, reason});
    if (throws) {
      throw std::runtime_error("the gate broke");
    }
    return answer;
  }
  Sent send(const std::string& secret, const std::string& method, const std::string& url,
            const std::optional<json>& headers, const std::optional<json>& body,
            const std::optional<std::string>& reason, Withdrawal&) override {
    sendAsked.push_back({secret, method, url, headers, body, reason});
    return sent;
  }
  SignedIn signIn(const std::string& site, const std::optional<std::string>& secret,
                  const std::optional<std::string>& reason, Withdrawal&) override {
    signInAsked.push_back({site, secret, reason});
    return signedIn;
  }
  void cancel(const std::string& requestID) override { cancelled.push_back(requestID); }
  std::vector<json> credentials() override {
    // Counts attempts, a listing that then fails included.
    ++listed;
    if (listingFailure) {
      throw GateError::down(*listingFailure);
    }
    return rows;
  }

  // What the gate will return. A test that sets none of these gets default-built values, and a
  // value stays in force for later calls until the test replaces it.
  Answer answer;
  Sent sent;
  SignedIn signedIn;
  std::vector<json> rows;
  std::optional<std::string> listingFailure;
  // Looked at by ask alone; send, signIn and credentials go on as usual when it is set.
  bool throws = false;

  std::vector<Asked> asked;
  std::vector<SendAsked> sendAsked;
  std::vector<SignInAsked> signInAsked;
  int listed = 0;
  std::vector<std::string> cancelled;
};

// Trickle hands its text to the reader one byte per read, as a pipe may.
class Trickle : public std::streambuf {
 public:
  explicit Trickle(std::string text) : text_(std::move(text)) {}

 protected:
  // The get area holds a single byte, so the stream must come back here for each one, and a
  // message of 24 bytes takes 24 refills. Once at_ reaches the end of the text, every further call
  // reports the end of input.
  int_type underflow() override {
    if (at_ >= text_.size()) {
      return traits_type::eof();
    }
    one_ = text_[at_++];
    // The get area points at one_ after this method has returned, which is why the byte lives in a
    // member and not in a local.
    setg(&one_, &one_, &one_ + 1);
    // to_int_type keeps a byte such as 0xFF apart from the end-of-file value, which a plain
    // conversion of a signed char could turn it into.
    return traits_type::to_int_type(one_);
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
  char one_ = 0;
};

// Member order matters: the journal is opened in the home that temp_ gives, and the server is
// built on the gate and the journal. Members are built from the top down and destroyed in reverse,
// so the server goes before what it uses.
class MCPServerTest : public ::testing::Test {
 protected:
  // Feeds the whole input to serve, which returns at the end of the input, then parses each line
  // of output. An output line that is blank or not JSON makes parse throw, which fails the test,
  // so this also checks that the server writes one JSON value per line.
  std::vector<json> session(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    server_.serve(in, out);
    std::vector<json> replies;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      replies.push_back(json::parse(line));
    }
    return replies;
  }
  // tool calls one tool and gives its result object.
  json tool(const std::string& name, json arguments) {
    // Goes in through handle, past the reading of text, so arguments reach the tool exactly as the
    // test built them.
    auto reply = server_.handle({{"jsonrpc", "2.0"},
                                 {"id", 1},
                                 {"method", "tools/call"},
                                 {"params", {{"name", name}, {"arguments", std::move(arguments)}}}});
    // Without a reply this looks up "result" in a null value and gives null, so the test fails on
    // its comparison instead of reading an empty optional.
    return reply.value_or(json())["result"];
  }
  // Needs a result that has a content list with a text in its first item: lookup in a const json
  // does not create missing keys, and asking for one that isn't there is undefined.
  static std::string text(const json& result) { return result["content"][0]["text"].get<std::string>(); }

  // journaled gives the journal's lines, oldest first.
  std::vector<std::string> journaled() { return journal_.tail(100); }

  TempHome temp_;
  Journal journal_{temp_.home()};
  FakeGate gate_;
  MCPServer server_{gate_, &journal_};
};

TEST_F(MCPServerTest, AScriptedSessionGetsOneAnswerPerRequest) {
  // Six of these messages get a reply: initialize, tools/list, the tool call, the line that is not
  // JSON, resources/list and the ping whose id is null. The notification, the two blank lines and
  // the unfinished last line get none. A null id still makes a request, because the id key is
  // there; it is a message with no id key that counts as a notification.
  std::istringstream in(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"list_credentials","arguments":{}}})"
      "\n"
      "not json at all\n"
      R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})"
      "\n"
      "   \t\n"
      "\n"
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
      "\r\n"
      // Cut short by the end of the input: never answered.
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  std::ostringstream out;
  server_.serve(in, out);

  std::vector<std::string> lines;
  std::istringstream written(out.str());
  for (std::string line; std::getline(written, line);) {
    // getline strips the newline, and it is put back so that a line can be compared with a whole
    // reply such as kParseError.
    lines.push_back(line + "\n");
  }
  ASSERT_EQ(6u, lines.size()) << out.str();
  // The tool call's reply may come after messages read behind it, which are
  // answered while it runs; every other reply keeps its place.
  const auto call =
      std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return json::parse(line)["id"] == "c"; });
  // Must stop the test here: the code below reads through call and erases it, and neither may be
  // done with the end iterator.
  ASSERT_NE(lines.end(), call);
  EXPECT_EQ(false, json::parse(*call)["result"]["isError"]);
  // With the one reply that may move taken out, the other five sit at fixed places, 0 to 4, in the
  // order of their requests.
  lines.erase(call);
  EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"vellacort","version":"1.0"}}})"
            "\n",
            lines[0]);
  EXPECT_EQ(4u, json::parse(lines[1])["result"]["tools"].size());
  EXPECT_EQ(kParseError, lines[2]);
  // The raw string keeps the backslash, so the writer is expected to escape a slash inside a text.
  // Parsed, the message is still resources/list.
  EXPECT_EQ(R"({"error":{"code":-32601,"message":"method not found: resources\/list"},"id":3,"jsonrpc":"2.0"})"
            "\n",
            lines[3]);
  EXPECT_EQ(R"({"id":null,"jsonrpc":"2.0","result":{}})"
            "\n",
            lines[4]);
  EXPECT_EQ(1, gate_.listed);
}

TEST_F(MCPServerTest, LinesSplitAcrossReadsAreAnsweredOnceCompleteAndInOrder) {
  Trickle trickle(R"({"id":1,"method":"ping"})"
                  "\n"
                  R"({"id":2,"method":"ping"})"
                  "\n");
  // The stream does not own its buffer, so trickle is declared first and outlives it.
  std::istream in(&trickle);
  std::ostringstream out;
  server_.serve(in, out);
  EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{}})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","result":{}})"
            "\n",
            out.str());
}

TEST_F(MCPServerTest, InitializeEchoesTheClientVersionOrGivesItsOwn) {
  // A version given as text comes back unchanged, even though it differs from the server's own
  // 2025-06-18. With the params missing, of the wrong type, or holding a version that is not text,
  // the server names its own version and does not report an error.
  const struct {
    const char* why;
    const char* message;
    const char* version;
  } kCases[] = {
      {"another version", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", "2024-11-05"},
      {"no params", R"({"id":1,"method":"initialize"})", "2025-06-18"},
      {"params that are not an object", R"({"id":1,"method":"initialize","params":[1]})", "2025-06-18"},
      {"a version that is not text", R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})", "2025-06-18"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto reply = server_.answer(c.message);
    ASSERT_TRUE(reply);
    // The reply is parsed before comparing, so key order and escaping don't matter here. The extra
    // parentheses are needed because the preprocessor would otherwise split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ((json{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"result",
                     {{"protocolVersion", c.version},
                      {"capabilities", {{"tools", json::object()}}},
                      {"serverInfo", {{"name", "vellacort"}, {"version", "1.0"}}}}}}),
              json::parse(*reply));
  }
}

TEST_F(MCPServerTest, NotificationsGetNoAnswerAndRunNothing) {
  // The third message names a real tool but has no id. It must neither be answered nor run, since
  // nobody could be told how it ended; the check on the gate after the loop holds it to that.
  const char* kMessages[] = {
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"no/such/method"})",
      R"({"method":"tools/call","params":{"name":"request_approval","arguments":{"operation":"x"}}})",
      "",
      "  \t ",
      "\r",
  };
  for (const char* message : kMessages) {
    SCOPED_TRACE(message);
    EXPECT_EQ(std::nullopt, server_.answer(message));
  }
  EXPECT_TRUE(gate_.asked.empty());
}

TEST_F(MCPServerTest, TheClientsResponsesAreNeverAnswered) {
  // Each of these carries a result or an error and no method, and that marks it as a response
  // whether its id is a number, null or absent. A message with neither, such as {"id":7}, is
  // treated as a request and gets "method not found".
  const char* kMessages[] = {
      R"({"jsonrpc":"2.0","id":5,"result":{}})",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"no"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})",
      R"({"jsonrpc":"2.0","result":{"content":[]}})",
  };
  for (const char* message : kMessages) {
    SCOPED_TRACE(message);
    EXPECT_EQ(std::nullopt, server_.answer(message));
  }
  // Two servers answering each other's errors would never stop; a request
  // beside them is still answered.
  EXPECT_EQ((std::vector<json>{MCPServer::result(2, json::object())}),
            session(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: "}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                    "\n"));
}

TEST_F(MCPServerTest, ALineOverTheCapIsRefusedUnreadAndServingGoesOn) {
  // This text is 40 bytes, so padding it with kMaxLine - 40 blanks gives a line exactly at the
  // cap, and one more blank goes over. The newline that ends a line is not counted, or the line at
  // the cap would be refused too.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // At the cap exactly, padded with blanks JSON allows: still a message.
  const std::string atCap = ping + std::string(MCPServer::kMaxLine - ping.size(), ' ');
  // One byte over, and far over: refused without being read as JSON.
  const std::string overCap = ping + std::string(MCPServer::kMaxLine - ping.size() + 1, ' ');
  // Holds no id, so its error goes out under null, while the line one byte over the cap still gets
  // its error under id 1, which stands near its start.
  const std::string farOver(4 * MCPServer::kMaxLine, '{');
  const json tooLong = MCPServer::error(nullptr, -32700, "that line is too long");
  // Four lines in, four replies out in order. The last one shows that the rest of a refused line
  // is skipped up to its newline, and that reading picks up cleanly after it.
  EXPECT_EQ(
      (std::vector<json>{MCPServer::result(1, json::object()), MCPServer::error(1, -32700, "that line is too long"),
                         tooLong, MCPServer::result(2, json::object())}),
      session(atCap + "\n" + overCap + "\n" + farOver + "\n" +
              R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
              "\n"));
  // Cut short by the end of the input, a long line is no line either.
  EXPECT_TRUE(session(farOver).empty());
}

TEST_F(MCPServerTest, ALineOverTheCapIsAnsweredUnderTheIdOneOfItsEndsShows) {
  // A body of slashes, as a tool call's arguments may carry, long enough
  // to pass the cap.
  const std::string body = "\"" + std::string(MCPServer::kMaxLine, '/') + "\"";
  // The quoted body alone is two bytes over the cap, so every line built from these params is too
  // long, and whatever follows them lies at the far end of the line.
  const std::string params = R"({"name":"authenticated_request","arguments":{"body":)" + body + "}}";
  // An id is found when it is a key of the message itself, close to the start or the end of the
  // line, with a number or a text as its value. An escaped text id is decoded: "a\"b" comes back
  // as a"b. An id in the middle, inside the params or inside a text does not count, and the error
  // then carries null, for a wrong id could settle some other request. Even a notification gets an
  // error here, although one of normal length is never answered.
  const struct {
    const char* why;
    std::string line;
    json id;
  } kCases[] = {
      {"the id last, as the official SDK writes it",
       R"({"method":"tools/call","params":)" + params + R"(,"jsonrpc":"2.0","id":7})", 7},
      {"the id first", R"({"jsonrpc":"2.0","id":"call-8","method":"tools/call","params":)" + params + "}", "call-8"},
      {"a text id last, with blanks", R"({"method":"tools/call","params":)" + params + R"( , "id" : "a\"b" } )",
       "a\"b"},
      {"the id in the middle", R"({"jsonrpc":"2.0","params":)" + params + R"(,"id":9,"method":"tools/call"})", nullptr},
      {"an id only inside the params", R"({"method":"tools/call","params":{"x":)" + body + R"(,"id":10}})", nullptr},
      {"an id spelled inside a text at the end",
       R"({"method":"tools/call","params":)" + params + R"(,"note":"x,\"id\":11})", nullptr},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/message","params":)" + params + "}", nullptr},
      {"an id that is no id", R"({"method":"tools/call","params":)" + params + R"(,"id":null})", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Makes sure each case really takes the path for long lines; a shorter line would be parsed
    // and prove nothing about finding the id.
    ASSERT_GT(c.line.size(), MCPServer::kMaxLine);
    EXPECT_EQ((std::vector<json>{MCPServer::error(c.id, -32700, "that line is too long")}), session(c.line + "\n"));
  }
}

TEST_F(MCPServerTest, MessagesWithoutAMethodOrWithAnUnknownOneAreErrors) {
  // A method that is missing or not text is reported as an empty name, so the message ends after
  // the colon. {"method":5} and {} have no id and are answered under null all the same: silence is
  // for messages whose method is a text. An id may be of any shape and comes back whole, as the
  // list in the last case does.
  const struct {
    const char* message;
    json id;
    const char* said;
  } kCases[] = {
      {R"({"id":7})", 7, "method not found: "},
      {R"({"method":5})", nullptr, "method not found: "},
      {R"({})", nullptr, "method not found: "},
      {R"({"id":[1,{"a":2}],"method":"resources/list"})", json::array({1, {{"a", 2}}}),
       "method not found: resources/list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    auto reply = server_.answer(c.message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(MCPServer::error(c.id, -32601, c.said), json::parse(*reply));
  }
}

TEST_F(MCPServerTest, LinesThatAreNotObjectsAreParseErrors) {
  // The brackets balance, so this is valid JSON and nothing but its depth can get it refused. They
  // stand in the id because a reply would have to write the id back.
  std::string deep = R"({"method":"ping","id":)" + std::string(600, '[') + std::string(600, ']') + "}";
  // The list, the number and the text are valid JSON too, yet a message has to be an object, so
  // they get the same reply as broken text.
  const std::string kLines[] = {
      "hello",
      "[1,2]",
      "42",
      "\"text\"",
      "{\"id\":1,",
      // Nesting this deep is refused before anything walks it.
      deep,
      // A number no double can hold could never be written back.
      R"({"id":1e999,"method":"ping"})",
      // Bytes that are not UTF-8.
      "{\"id\":\"\xff\",\"method\":\"ping\"}",
  };
  for (const auto& line : kLines) {
    SCOPED_TRACE(line.substr(0, 40));
    // When there is no reply, "none" takes its place, so the failure shows as a plain mismatch.
    EXPECT_EQ(kParseError, server_.answer(line).value_or("none"));
  }
}

TEST_F(MCPServerTest, CarriageReturnsAnywhereAreDropped) {
  EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{}})"
            "\n",
            server_.answer("{\"id\":1,\r\"method\":\"ping\"}\r"));
}

TEST_F(MCPServerTest, ToolsListGivesTheFourToolsInOrder) {
  auto reply = server_.handle({{"id", 1}, {"method", "tools/list"}});
  ASSERT_TRUE(reply);
  const json& tools = (*reply)["result"]["tools"];
  ASSERT_EQ(4u, tools.size());
  // properties are listed by name in alphabetical order, because a json object is walked in key
  // order. required is a list, so its order is compared as the tool gives it. A nullopt means the
  // schema must not have the key at all, which is not the same as an empty list.
  const struct {
    const char* name;
    std::vector<std::string> properties;
    std::optional<std::vector<std::string>> required;
  } kTools[] = {
      {"request_approval", {"fields", "operation", "reason"}, std::vector<std::string>{"operation", "reason"}},
      {"authenticated_request",
       {"body", "headers", "method", "reason", "secret", "url"},
       std::vector<std::string>{"secret", "method", "url", "reason"}},
      {"list_credentials", {}, std::nullopt},
      {"request_signin", {"reason", "secret", "site"}, std::vector<std::string>{"site", "reason"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kTools[i].name);
    const json& tool = tools[i];
    EXPECT_EQ(kTools[i].name, tool["name"]);
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    const json& schema = tool["inputSchema"];
    EXPECT_EQ("object", schema["type"]);
    std::vector<std::string> names;
    for (const auto& [name, property] : schema["properties"].items()) {
      names.push_back(name);
      EXPECT_TRUE(property["type"].is_string());
      EXPECT_FALSE(property["description"].get<std::string>().empty());
    }
    EXPECT_EQ(kTools[i].properties, names);
    // For the tool without parameters the loop above finds no names, and it would find none in a
    // null or an empty list either. This check makes sure an empty object is sent.
    EXPECT_TRUE(schema["properties"].is_object());
    if (kTools[i].required) {
      EXPECT_EQ(json(*kTools[i].required), schema["required"]);
    } else {
      EXPECT_FALSE(schema.contains("required"));
    }
  }
  // Approval fields may hold values of any type, while headers are declared as text only.
  EXPECT_EQ(true, tools[0]["inputSchema"]["properties"]["fields"]["additionalProperties"]);
  EXPECT_EQ((json{{"type", "string"}}), tools[1]["inputSchema"]["properties"]["headers"]["additionalProperties"]);
  EXPECT_EQ("object", tools[1]["inputSchema"]["properties"]["headers"]["type"]);
}

TEST_F(MCPServerTest, ApprovalSaysTheVerdictSummaryAndWhy) {
  // The text is the verdict, then the summary after a dash, then the reason in parentheses, and an
  // empty part is left out with its punctuation: cancelled with summary s and why w gives
  // "cancelled — s (w)". The request id r1 is not shown. Failed alone is an error, since denied,
  // expired and cancelled are proper answers to the question.
  const struct {
    Answer answer;
    const char* text;
    bool isError;
  } kCases[] = {
      {{Verdict::approved, "r1", "send mail to ann", ""}, "approved — send mail to ann", false},
      {{Verdict::denied, "r1", "send mail to ann", ""}, "denied — send mail to ann", false},
      {{Verdict::expired, "r1", "", ""}, "expired", false},
      {{Verdict::cancelled, "r1", "s", "w"}, "cancelled — s (w)", false},
      {{Verdict::failed, "", "", "vellacort is not reachable at /s: x"},
       "failed (vellacort is not reachable at /s: x)",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    gate_.answer = c.answer;
    EXPECT_EQ(MCPServer::said(c.text, c.isError),
              tool("request_approval", {{"operation", "mail.send"}, {"reason", "x"}}));
  }
}

TEST_F(MCPServerTest, ApprovalPassesTheFieldsOnAsGiven) {
  tool("request_approval", {{"operation", "mail.send"}, {"fields", {{"to", "ann"}}}, {"reason", "x"}});
  ASSERT_EQ(1u, gate_.asked.size());
  EXPECT_EQ("mail.send", gate_.asked[0].operation);
  EXPECT_EQ((json{{"to", "ann"}}), gate_.asked[0].fields);
  EXPECT_EQ("x", gate_.asked[0].reason);

  // The service refuses fields that are no object in its own words; none
  // (or null) is no fields.
  const json kFields[] = {"{\"to\": \"ann\", \"amount\": 5}", json::array({json::array({"to", "ann"})}), 5, true,
                          nullptr};
  // The first value is a text that happens to contain JSON, and it has to arrive as that text, not
  // parsed into an object. The null reason sent along counts as absent and reaches the gate as
  // nullopt.
  for (const json& fields : kFields) {
    SCOPED_TRACE(fields.dump());
    // Cleared each round, so the size check below counts this call alone.
    gate_.asked.clear();
    tool("request_approval", {{"operation", "mail.send"}, {"fields", fields}, {"reason", nullptr}});
    ASSERT_EQ(1u, gate_.asked.size());
    EXPECT_EQ(fields, gate_.asked[0].fields);
    EXPECT_EQ(std::nullopt, gate_.asked[0].reason);
  }
  gate_.asked.clear();
  tool("request_approval", {{"operation", "mail.send"}});
  ASSERT_EQ(1u, gate_.asked.size());
  EXPECT_EQ(nullptr, gate_.asked[0].fields);
}

TEST_F(MCPServerTest, ATextArgumentOfAnotherTypeIsRefusedNeverDropped) {
  // Valid arguments for each tool. A case replaces one key in a copy of them, so the refusal can
  // have no other cause. The table below holds references to these objects, which must therefore
  // outlive it.
  const json approval = {{"operation", "mail.send"}, {"fields", {{"to", "ann"}}}, {"reason", "x"}};
  const json request = {{"secret", "gh"}, {"method", "GET"}, {"url", "https://x.y"}, {"reason", "x"}};
  const json signin = {{"site", "https://shop.example"}, {"secret", "shop"}, {"reason", "x"}};
  const struct {
    const char* tool;
    const json& arguments;
    const char* key;
    json value;
    const char* sentence;
  } kCases[] = {
      {"request_approval", approval, "reason", 5, "reason is text, and this one is a number"},
      {"request_approval", approval, "reason", json::array({"x"}), "reason is text, and this one is a list"},
      {"request_approval", approval, "operation", true, "operation is text, and this one is a boolean"},
      {"authenticated_request", request, "reason", {{"why", "x"}}, "reason is text, and this one is an object"},
      {"authenticated_request", request, "secret", 5, "secret is text, and this one is a number"},
      {"authenticated_request", request, "method", json::array({"GET"}), "method is text, and this one is a list"},
      {"authenticated_request", request, "url", 1.5, "url is text, and this one is a number"},
      {"request_signin", signin, "secret", 7, "secret is text, and this one is a number"},
      {"request_signin", signin, "secret", false, "secret is text, and this one is a boolean"},
      {"request_signin", signin, "reason", 0, "reason is text, and this one is a number"},
      {"request_signin", signin, "site", {{"url", "https://shop.example"}}, "site is text, and this one is an object"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.key);
    json arguments = c.arguments;
    arguments[c.key] = c.value;
    const json result = tool(c.tool, arguments);
    EXPECT_EQ(c.sentence, text(result));
    // A bad argument comes back as a tool result marked as an error, which the agent can read and
    // act on, and not as a JSON-RPC error, which is what an unknown tool gets.
    EXPECT_EQ(true, result["isError"]);
  }
  EXPECT_EQ("arguments are an object of the tool's parameters, and these are a list",
            text(server_.call({{"name", "request_approval"}, {"arguments", json::array({"mail.send"})}})));
  // The refusals came before anything was sent: no call with a missing or altered argument reached
  // the gate.
  EXPECT_TRUE(gate_.asked.empty());
  EXPECT_TRUE(gate_.sendAsked.empty());
  EXPECT_TRUE(gate_.signInAsked.empty());
}

TEST_F(MCPServerTest, AuthenticatedRequestShowsTheUpstreamAnswer) {
  // 4000 characters over what a result shows, so the expected text is the first 16000.
  const std::string big(20000, 'a');
  const std::string shown(16000, 'a');
  // "e" and a combining accent: one character of three bytes.
  std::string accented;
  // One character more than the limit. The expected text keeps 16000 * 3 = 48000 bytes; counting
  // bytes or code points instead would cut it much earlier.
  for (int i = 0; i < 16001; ++i) {
    accented += "e\xCC\x81";
  }
  // A family emoji: one character of several scalars.
  std::string families;
  // Each family is 18 bytes and five code points, two of them joiners, but counts as one
  // character. The 288000 bytes are thus exactly at the limit and pass whole, without a clip note.
  for (int i = 0; i < 16000; ++i) {
    families += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  }
  // An approved answer shows the upstream status, at most one note in parentheses, a newline and
  // the body; the newline stays when the body is empty. Statuses 200 and 201 are successes, while
  // 404, 302 and 0 are marked as errors. When the body is clipped, that note wins over the one
  // about the service's cap. Any other verdict skips the upstream part and gives the verdict, the
  // request id and the reason.
  const struct {
    const char* why;
    Sent sent;
    std::string text;
    bool isError;
  } kCases[] = {
      {"a long body is clipped",
       {Verdict::approved, "r1", 201, big, false, false, ""},
       "upstream 201 (body clipped to 16000 characters)\n" + shown,
       false},
      {"a failing status is an error",
       {Verdict::approved, "r1", 404, big, false, false, ""},
       "upstream 404 (body clipped to 16000 characters)\n" + shown,
       true},
      {"the clip note replaces the cap note",
       {Verdict::approved, "r1", 200, big, true, false, ""},
       "upstream 200 (body clipped to 16000 characters)\n" + shown,
       false},
      {"the service's cap",
       {Verdict::approved, "r1", 200, "{}", true, false, ""},
       "upstream 200 (the response was over the daemon's cap and is cut)\n{}",
       false},
      {"a redirect",
       {Verdict::approved, "r1", 302, "", false, true, ""},
       "upstream 302 (a redirect, not followed — a new host needs a new approval)\n",
       true},
      {"no status", {Verdict::approved, "r1", 0, "", false, false, ""}, "upstream 0\n", true},
      {"characters, not bytes, are counted",
       {Verdict::approved, "r1", 200, accented, false, false, ""},
       "upstream 200 (body clipped to 16000 characters)\n" + accented.substr(0, 16000 * 3),
       false},
      {"16000 characters of many bytes are not clipped",
       {Verdict::approved, "r1", 200, families, false, false, ""},
       "upstream 200\n" + families,
       false},
      // The service's body promises the headers its answer carries; the
      // tool result carries the status alone and says only that.
      {"a body in several parts, withheld",
       {Verdict::approved, "r1", 200, "[withheld] ... only its status and headers", false, false, "", true},
       "upstream 200\n[withheld] the upstream answered in several parts, and parts side by side can spell the "
       "credential past redaction \u2014 such a body is never passed on, only its status",
       false},
      {"denied", {Verdict::denied, "r1", 0, "", false, false, ""}, "denied r1", false},
      {"failed before an id", {Verdict::failed, "", 0, "", false, false, "refused"}, "failed — refused", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    gate_.sent = c.sent;
    json result = tool("authenticated_request", {{"secret", "gh"}, {"method", "GET"}, {"url", "https://x.y"}});
    EXPECT_EQ(c.text, text(result));
    EXPECT_EQ(c.isError, result["isError"]);
  }
}

// The headers and the body go to the gate as the agent gave them, whatever
// their shape: the service reads them or refuses them in its own words, so
// none is ever dropped on the way and the call never goes out other than
// asked. Only a null counts as absent, as for any optional argument.
TEST_F(MCPServerTest, AuthenticatedRequestPassesHeadersAndBodyOnAsGiven) {
  tool("authenticated_request", {{"secret", "gh"},
                                 {"method", "POST"},
                                 {"url", "https://x.y"},
                                 {"headers", {{"Accept", "text/plain"}}},
                                 {"body", "{}"},
                                 {"reason", "r"}});
  ASSERT_EQ(1u, gate_.sendAsked.size());
  // Refers into sendAsked, so it must not be used after the clear further down.
  const auto& full = gate_.sendAsked[0];
  EXPECT_EQ("gh", full.secret);
  EXPECT_EQ("POST", full.method);
  EXPECT_EQ("https://x.y", full.url);
  EXPECT_EQ((json{{"Accept", "text/plain"}}), full.headers);
  // The body was given as a text that looks like an object, and it stays a text.
  EXPECT_EQ(json("{}"), full.body);
  EXPECT_EQ("r", full.reason);

  // The headers go through a mixed object, a list and a number, and the bodies through a number, a
  // list, an object, a boolean and a fraction. These calls leave out secret, method and url to
  // show that the shape of one argument is passed on whatever the others are.
  const struct {
    const char* why;
    json headers;
    json body;
  } kCases[] = {
      {"a value that is not text", {{"Accept", "text/plain"}, {"X-N", 5}}, 5},
      {"a list", json::array({"Idempotency-Key: k1"}), json::array({1, 2})},
      {"a number", 7, {{"a", 1}}},
      {"a flag among the values", {{"Idempotency-Key", true}}, true},
      {"an object among the values", {{"Content-Type", {{"v", "json"}}}}, 1.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    gate_.sendAsked.clear();
    tool("authenticated_request", {{"headers", c.headers}, {"body", c.body}});
    ASSERT_EQ(1u, gate_.sendAsked.size());
    EXPECT_EQ(c.headers, gate_.sendAsked[0].headers);
    EXPECT_EQ(c.body, gate_.sendAsked[0].body);
  }

  gate_.sendAsked.clear();
  // Null arguments and missing ones must look the same to the gate, so both calls are held to the
  // same checks below.
  tool("authenticated_request", {{"headers", nullptr}, {"body", nullptr}, {"reason", nullptr}});
  tool("authenticated_request", json::object());
  ASSERT_EQ(2u, gate_.sendAsked.size());
  for (const auto& sparse : gate_.sendAsked) {
    // A missing secret reaches the gate as an empty text; the tool does not refuse the call
    // itself, although its schema lists secret as required.
    EXPECT_EQ("", sparse.secret);
    EXPECT_EQ(std::nullopt, sparse.headers);
    EXPECT_EQ(std::nullopt, sparse.body);
    EXPECT_EQ(std::nullopt, sparse.reason);
  }
}

TEST_F(MCPServerTest, ListingShowsTheRowsOrSaysWhyNot) {
  // An empty store is an ordinary answer, not an error, and the sentence tells the agent that it
  // can't fill the store itself.
  EXPECT_EQ(MCPServer::said("the store is empty — the human puts a credential in it by writing one on their phone, "
                            "and nothing an agent runs can put one there",
                            false),
            tool("list_credentials", json::object()));

  // With rows present, the text is one JSON object holding them under "credentials", written by
  // the kit's own writer, so the test builds its expectation the same way.
  gate_.rows = {{{"name", "gh"}, {"hosts", {"api.github.com"}}}};
  EXPECT_EQ(MCPServer::said(kit::JsonWriter::show({{"credentials", gate_.rows}}), false),
            tool("list_credentials", json::object()));

  // The rows set above are still there. The failure wins because the gate throws before it returns
  // them, and its message follows the server's own opening words.
  gate_.listingFailure = "vellacort is not reachable at /s: nothing is listening at /s — is the service running?";
  EXPECT_EQ(MCPServer::said("the store could not be read: vellacort is not reachable at /s: nothing is listening at "
                            "/s — is the service running?",
                            true),
            tool("list_credentials", json::object()));
}

TEST_F(MCPServerTest, SignInSaysHowItEnded) {
  // Denied and expired use fixed sentences, so the gate's reason "ignored" must not appear, while
  // cancelled and failed show the reason they were given. For an approved sign-in the flag after
  // the expiry decides: true names the hosts and the secret to use, false tells the agent to wait
  // and look again. The expiry is in seconds since 1970 and is written in UTC, so 1700003600
  // becomes 2023-11-14T23:13:20Z; without one, that clause is left out.
  const struct {
    const char* why;
    SignedIn signedIn;
    const char* text;
    bool isError;
  } kCases[] = {
      {"denied",
       {Verdict::denied, "r1", "mail", {}, std::nullopt, false, "ignored"},
       "denied r1 — they declined; do not ask again for this site",
       false},
      {"expired without an id",
       {Verdict::expired, "", "", {}, std::nullopt, false, ""},
       "expired — nobody finished signing in in time",
       false},
      {"cancelled", {Verdict::cancelled, "r1", "mail", {}, std::nullopt, false, "w"}, "cancelled r1 — w", false},
      {"failed", {Verdict::failed, "", "", {}, std::nullopt, false, "refused"}, "failed — refused", true},
      {"arrived, with an expiry",
       {Verdict::approved, "r1", "mail", {"a.com", "b.com"}, 1700003600, true, ""},
       "signed in r1 — the session is saved on the phone as mail, for a.com, b.com; its cookies last until "
       "2023-11-14T23:13:20Z. Call authenticated_request with secret mail; each call is approved on the phone as "
       "usual.",
       false},
      {"arrived, no expiry",
       {Verdict::approved, "r1", "mail", {"a.com"}, std::nullopt, true, ""},
       "signed in r1 — the session is saved on the phone as mail, for a.com. Call authenticated_request with secret "
       "mail; each call is approved on the phone as usual.",
       false},
      {"not arrived yet",
       {Verdict::approved, "r1", "mail", {}, std::nullopt, false, ""},
       "signed in r1 — the session is saved on the phone as mail but has not reached this computer yet; call "
       "list_credentials in a moment and use mail once it shows a signed_in_at",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    gate_.signedIn = c.signedIn;
    EXPECT_EQ(MCPServer::said(c.text, c.isError), tool("request_signin", {{"site", "https://a.com"}}));
  }
  // Guards the lookups at index 0, which would be undefined on an empty vector.
  ASSERT_FALSE(gate_.signInAsked.empty());
  EXPECT_EQ("https://a.com", gate_.signInAsked[0].site);
  EXPECT_EQ(std::nullopt, gate_.signInAsked[0].secret);
}

TEST_F(MCPServerTest, AnUnknownToolIsInvalidParamsNotAToolThatFailed) {
  // A name has to match exactly, so the trailing blank in the second case makes it unknown. A name
  // that is missing or not text, and params that are not an object, all get the same sentence.
  // These are JSON-RPC errors under the request's id, with no result, because no tool was there to
  // run.
  const struct {
    json params;
    const char* message;
  } kCases[] = {
      {{{"name", "nope"}}, "Unknown tool: nope"},
      {{{"name", "list_credentials "}}, "Unknown tool: list_credentials "},
      {{{"name", 5}}, "Invalid params: name is the tool to call, as text"},
      {json::object(), "Invalid params: name is the tool to call, as text"},
      {json::array({1}), "Invalid params: name is the tool to call, as text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    auto reply = server_.handle({{"id", 9}, {"method", "tools/call"}, {"params", c.params}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(MCPServer::error(9, -32602, c.message), *reply);
  }
  // Nothing was asked of the service on the way.
  EXPECT_TRUE(gate_.signInAsked.empty());
}

TEST_F(MCPServerTest, ALineWithoutARequestIdGoesFromTheStateToTheReason) {
  // The line is the state, the request id after a space, then the reason after a dash. Id and
  // reason are trimmed first and a blank one is dropped with its separator: id " " and reason "
  // gone " give "cancelled — gone", with no double space.
  const struct {
    Verdict state;
    const char* id;
    const char* why;
    const char* line;
  } kCases[] = {
      {Verdict::failed, "", "no credential called nope", "failed — no credential called nope"},
      {Verdict::failed, "r1", "no credential called nope", "failed r1 — no credential called nope"},
      {Verdict::denied, "r1", "", "denied r1"},
      {Verdict::expired, "", "", "expired"},
      {Verdict::cancelled, " ", " gone ", "cancelled — gone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, (Sent{.state = c.state, .requestID = c.id, .why = c.why}).line());
    EXPECT_EQ(c.line, (Answer{.state = c.state, .requestID = c.id, .why = c.why}).line());
    // A sign-in uses this same line for failed and cancelled only. Denied and expired are left out
    // because request_signin ends them with sentences of its own.
    if (c.state == Verdict::failed || c.state == Verdict::cancelled) {
      gate_.signedIn = {.state = c.state, .requestID = c.id, .why = c.why};
      EXPECT_EQ(MCPServer::said(c.line, c.state == Verdict::failed),
                tool("request_signin", {{"site", "https://a.com"}}));
    }
  }
}

TEST_F(MCPServerTest, AGateThatThrowsStillGetsTheRequestItsOneReply) {
  // What a library says, or a path, is for the journal, not the agent.
  gate_.throws = true;
  // The exception does not escape the server: the agent gets a fixed sentence marked as an error,
  // and the text "the gate broke" is kept out of it.
  EXPECT_EQ(MCPServer::said("the service failed to answer that", true), tool("request_approval", {{"operation", "x"}}));
  const auto lines = journaled();
  ASSERT_EQ(1u, lines.size());
  // Searched for within the line and not compared whole, because the journal puts other text in
  // front. The size check above also holds the server to one entry per failure.
  EXPECT_NE(std::string::npos, lines[0].find(" unanswered front=mcp why=the gate broke")) << lines[0];

  // Without a journal, the agent is told the same.
  MCPServer unjournaled(gate_);
  // call returns the bare result, with no envelope around it. The server must cope with having no
  // journal and still turn the exception into a reply.
  EXPECT_EQ(MCPServer::said("the service failed to answer that", true),
            unjournaled.call({{"name", "request_approval"}, {"arguments", json::object()}}));
}

TEST_F(MCPServerTest, ToolResultsWrittenOnTheWireAreOneLine) {
  // The line break inside the body is the danger here: written raw, it would end the message early
  // and leave the client with two broken lines.
  gate_.sent = {Verdict::approved, "r1", 200, "line one\nline two", false, false, ""};
  auto reply =
      server_.answer(R"({"id":1,"method":"tools/call","params":{"name":"authenticated_request","arguments":{}}})");
  ASSERT_TRUE(reply);
  // The first newline in the reply must also be its last byte, which shows at once that the reply
  // ends with one and has none before it.
  EXPECT_EQ(reply->find('\n'), reply->size() - 1);
  // Parsing brings the line break back, so it was escaped on the wire and not dropped.
  EXPECT_EQ("upstream 200\nline one\nline two", json::parse(*reply)["result"]["content"][0]["text"]);
}

}  // namespace
}  // namespace vellacort::service
