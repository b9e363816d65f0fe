#include "service/client/MCPServer.hpp"

#include <time.h>

#include "kit/Graphemes.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Text.hpp"
#include "service/base/Unanswered.hpp"
#include "service/client/LineWriter.hpp"
#include "service/client/MCPBridge.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;

// parseMessage reads one line the way the bridge accepts it, or gives
// nothing: the text must be JSON, nest no deeper than kMaxDepth (so no
// later walk of it can exhaust the stack) and hold only finite numbers (so
// every reply that echoes a part of it can be written back), which the
// reader ensures by refusing any number beyond a double's range.
std::optional<json> parseMessage(std::string_view line) {
  try {
    return kit::JsonReader::read(line, {.maxDepth = MCPServer::kMaxDepth, .anyValue = true});
  } catch (const kit::JsonReadError&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

using kit::JsonValues::optionalText;

// WrongType is a call's arguments given as another type than an object.
// Arguments, like a text argument given as another type (NotText), are
// refused in a sentence that names them, never dropped: the phone would
// show less than the agent meant it to check.
class WrongType : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// textArgument is the text under `key`, or nothing when it is absent or
// null (as MCP clients write an optional argument left out). Throws
// kit::JsonValues::NotText for a value of any other type.
std::optional<std::string> textArgument(const json& arguments, const char* key) {
  return kit::JsonValues::givenText(kit::JsonValues::member(arguments, key), key);
}

// argumentsOf is the call's "arguments" object; none (or null) is an empty
// one. Throws WrongType for a value of any other type.
json argumentsOf(const json& params) {
  const json* found = kit::JsonValues::member(params, "arguments");
  if (found == nullptr || found->is_null()) {
    return json::object();
  }
  if (!found->is_object()) {
    throw WrongType("arguments are an object of the tool's parameters, and these are " +
                    kit::JsonValues::kindOf(*found));
  }
  return *found;
}

// asGiven is the member under `key` as the agent wrote it, for the service
// to read: a value of the wrong shape is refused there in the socket's own
// words, never dropped here, so a call never goes out other than asked. A
// null counts as absent, as MCP clients write an optional argument left
// out.
std::optional<json> asGiven(const json& arguments, const char* key) {
  const json* found = kit::JsonValues::member(arguments, key);
  if (found == nullptr || found->is_null()) {
    return std::nullopt;
  }
  return *found;
}

// internetTime writes epoch seconds as an ISO 8601 date-time in UTC.
std::string internetTime(std::int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts {};
  if (gmtime_r(&when, &parts) == nullptr) {
    // A time too far off for a calendar date is still worth showing.
    return std::to_string(seconds);
  }
  char text[64];
  std::size_t written = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return written == 0 ? std::to_string(seconds) : std::string(text, written);
}

json property(const char* type, const char* description) { return {{"type", type}, {"description", description}}; }

json buildTools() {
  json approval = {
      {"name", "request_approval"},
      {"description",
       "Ask the human for approval before performing a consequential action (sending, posting, buying, deleting, "
       "changing credentials). The request appears on the human's phone; they approve with Face ID or deny. Blocks "
       "until answered. Put a one-line human explanation of why you want to do this in `reason`, and the concrete "
       "parameters of the action (who, what, where, how much) in `fields` — the human sees exactly those fields, so "
       "include everything they would want to check. Returns 'approved' or the refusal. 'denied' is an answer, not "
       "an error: do not retry, do not rephrase the same action into a new request."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"operation",
           property("string", "Short dotted name for the action, e.g. mail.send, tweet.post, order.place")},
          {"reason", property("string", "One line, for the human: why this action, in plain words")},
          {"fields", property("object",
                              "The action's parameters: strings, whole numbers, booleans, lists of strings. Shown "
                              "verbatim to the human.")}}},
        {"required", {"operation", "reason"}}}}};
  approval["inputSchema"]["properties"]["fields"]["additionalProperties"] = true;

  json request = {
      {"name", "authenticated_request"},
      {"description",
       "Make an HTTP request that needs a credential you do not have. You build the whole call — method, url, "
       "headers, body — and name the stored credential to attach; the human approves the exact request on their "
       "phone and the daemon fills in the authorization before sending. Use this instead of asking the human for an "
       "API key, and instead of any script that reads one from a file: any authenticated call works this way, "
       "whatever the service. `list_credentials` says which names exist and which hosts each may be sent to — a "
       "request pointed anywhere else is refused. Leave the authorization header out; it is not yours to set. Blocks "
       "until answered. Returns the upstream status and body. 'denied' is an answer, not an error: do not retry it "
       "and do not look for another way to make the same call."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"secret", property("string", "Name of the stored credential to attach, from list_credentials")},
          {"method", property("string", "GET, POST, PUT, PATCH or DELETE")},
          {"url", property("string", "The full https url, on a host the named credential is pinned to")},
          {"headers", property("object", "Request headers. No authorization — the daemon fills that one.")},
          {"body", property("string",
                            "The request body as text, already encoded the way the service wants it (JSON, form, "
                            "whatever)")},
          {"reason", property("string", "One line, for the human: why this call, in plain words")}}},
        {"required", {"secret", "method", "url", "reason"}}}}};
  request["inputSchema"]["properties"]["headers"]["additionalProperties"] = {{"type", "string"}};

  json listing = {
      {"name", "list_credentials"},
      {"description",
       "Which stored credentials you may ask for and where each one may be sent: name, hosts, methods and paths. A "
       "credential is only ever attached by the computer inside an approved request; no tool returns its value. Call "
       "this "
       "before authenticated_request when you do not already know the name."},
      {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}};

  json signing = {
      {"name", "request_signin"},
      {"description",
       "Ask the human to sign in to a website on their phone, for a site that takes a browser login rather than an "
       "API key. The phone asks them first; if they agree it opens the site, they sign in there with their own "
       "password manager, and the session is kept on the phone as a `cookie` credential. You never see the cookies: "
       "call the site with authenticated_request and the credential name this returns, and each call is approved on "
       "the phone as usual. Use it when list_credentials has nothing for the host, or when a call with a cookie "
       "credential comes back 401 or redirected to a login page — signing in again under the same name replaces the "
       "session. Blocks until they finish or decline. 'denied' is an answer: do not ask again for the same site."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"site", property("string", "The https address to open, usually the site's login page or home page")},
          {"secret", property("string",
                              "Name to keep the session under. Defaults to the site's host; pass an existing cookie "
                              "credential's name to renew it")},
          {"reason", property("string", "One line, for the human: why you need to be signed in, in plain words")}}},
        {"required", {"site", "reason"}}}}};

  return json::array({approval, request, listing, signing});
}

}  // namespace

const json& MCPServer::tools() {
  static const json kTools = buildTools();
  return kTools;
}

json MCPServer::result(const json& id, json object) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(object)}};
}

json MCPServer::error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json MCPServer::said(const std::string& text, bool failed) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", failed}};
}

void MCPServer::serve(std::istream& input, std::ostream& output) {
  LineWriter writer = LineWriter::to(output);
  MCPBridge bridge(*this, writer);
  bridge.serve(input);
}

MCPServer::Read MCPServer::read(std::string_view line) {
  std::string cleaned;
  cleaned.reserve(line.size());
  for (char c : line) {
    if (c != '\r') {
      cleaned.push_back(c);
    }
  }
  if (isBlankLine(cleaned)) {
    return {.blank = true, .message = std::nullopt};
  }
  auto message = parseMessage(cleaned);
  if (!message || !message->is_object()) {
    return {};
  }
  return {.blank = false, .message = std::move(message)};
}

std::optional<std::string> MCPServer::written(const json& reply) {
  try {
    return kit::JsonWriter::write(reply) + "\n";
  } catch (const kit::JsonWriterError&) {
    return std::nullopt;
  }
}

std::optional<std::string> MCPServer::answer(std::string_view line) {
  const Read taken = read(line);
  if (taken.blank) {
    return std::nullopt;
  }
  const std::optional<json> reply = taken.message ? handle(*taken.message) : error(nullptr, -32700, "parse error");
  if (!reply) {
    return std::nullopt;
  }
  return written(*reply);
}

std::optional<json> MCPServer::handle(const json& message) {
  auto method = optionalText(message, "method");
  auto idEntry = message.find("id");
  const json id = idEntry == message.end() ? json(nullptr) : *idEntry;
  if (!message.contains("method") && (message.contains("result") || message.contains("error"))) {
    // The client's answer to a request: this server sends none, and a
    // response is never answered.
    return std::nullopt;
  }
  if (!method) {
    return error(id, -32601, "method not found: ");
  }
  if (idEntry == message.end()) {
    // A notification: nothing is run and nothing is said.
    return std::nullopt;
  }
  auto params = message.find("params");
  const bool paramsAreObject = params != message.end() && params->is_object();
  if (*method == "initialize") {
    std::string version(kProtocolVersion);
    if (paramsAreObject) {
      version = optionalText(*params, "protocolVersion").value_or(version);
    }
    return result(id, {{"protocolVersion", version},
                       {"capabilities", {{"tools", json::object()}}},
                       {"serverInfo", {{"name", "vellacort"}, {"version", "1.0"}}}});
  }
  if (*method == "ping") {
    return result(id, json::object());
  }
  if (*method == "tools/list") {
    return result(id, {{"tools", tools()}});
  }
  if (*method == "tools/call") {
    const json& given = paramsAreObject ? *params : json::object();
    if (auto refused = unknownTool(id, given)) {
      return refused;
    }
    return result(id, call(given));
  }
  return error(id, -32601, "method not found: " + *method);
}

std::optional<json> MCPServer::unknownTool(const json& id, const json& params) {
  const std::string* name = kit::JsonValues::text(params, "name");
  if (name == nullptr) {
    return error(id, -32602, "Invalid params: name is the tool to call, as text");
  }
  for (const json& tool : tools()) {
    if (tool.at("name") == *name) {
      return std::nullopt;
    }
  }
  return error(id, -32602, "Unknown tool: " + *name);
}

json MCPServer::call(const json& params) {
  Withdrawal never;
  return call(params, never);
}

json MCPServer::call(const json& params, Withdrawal& withdrawal) {
  const std::string name = optionalText(params, "name").value_or("");
  try {
    const json arguments = argumentsOf(params);
    if (name == "request_approval") {
      return approval(arguments, withdrawal);
    }
    if (name == "authenticated_request") {
      return request(arguments, withdrawal);
    }
    if (name == "list_credentials") {
      return listing();
    }
    if (name == "request_signin") {
      return signing(arguments, withdrawal);
    }
  } catch (const GateError& e) {
    return said(e.what(), true);
  } catch (const WrongType& e) {
    return said(e.what(), true);
  } catch (const kit::JsonValues::NotText& e) {
    return said(e.what(), true);
  } catch (...) {
    // A gate is not meant to throw here; if one does, the request still
    // gets its one reply, which never carries a library's text.
    if (journal_ != nullptr) {
      return said(Unanswered::note(*journal_, "mcp", std::current_exception()), true);
    }
    return said(Unanswered::kSentence, true);
  }
  return said("no such tool: " + name, true);
}

json MCPServer::approval(const json& arguments, Withdrawal& withdrawal) {
  // The fields go as given, for the service to refuse what is not an
  // object in its own words.
  const Answer answered =
      gate_.ask(textArgument(arguments, "operation").value_or(""), asGiven(arguments, "fields").value_or(nullptr),
                textArgument(arguments, "reason"), withdrawal);
  std::string text(toString(answered.state));
  if (!answered.summary.empty()) {
    text += " — " + answered.summary;
  }
  if (!answered.why.empty()) {
    text += " (" + answered.why + ")";
  }
  return said(text, answered.state == Verdict::failed);
}

json MCPServer::request(const json& arguments, Withdrawal& withdrawal) {
  const Sent sent =
      gate_.send(textArgument(arguments, "secret").value_or(""), textArgument(arguments, "method").value_or(""),
                 textArgument(arguments, "url").value_or(""), asGiven(arguments, "headers"), asGiven(arguments, "body"),
                 textArgument(arguments, "reason"), withdrawal);
  if (sent.state != Verdict::approved) {
    return said(sent.line(), sent.state == Verdict::failed);
  }
  std::string text = "upstream " + std::to_string(sent.status);
  if (sent.redirected) {
    text += " (a redirect, not followed — a new host needs a new approval)";
  }
  const bool clipped = !kit::Graphemes::atMost(sent.body, kMaxShownBody);
  if (clipped) {
    text += " (body clipped to " + std::to_string(kMaxShownBody) + " characters)";
  } else if (sent.truncated) {
    text += " (the response was over the daemon's cap and is cut)";
  }
  text += "\n";
  if (sent.withheld) {
    // The service's own body says what its answer carries; this one
    // carries less.
    text += kWithheld;
  } else {
    text += clipped ? kit::Graphemes::clip(sent.body, kMaxShownBody) : sent.body;
  }
  return said(text, sent.status < 200 || sent.status > 299);
}

json MCPServer::listing() {
  std::vector<json> rows;
  try {
    rows = gate_.credentials();
  } catch (const GateError& e) {
    return said(std::string("the store could not be read: ") + e.what(), true);
  }
  if (rows.empty()) {
    return said(
        "the store is empty — the human puts a credential in it by writing one on their phone, and nothing an agent "
        "runs can put one there",
        false);
  }
  return said(kit::JsonWriter::show({{"credentials", rows}}), false);
}

json MCPServer::signing(const json& arguments, Withdrawal& withdrawal) {
  const SignedIn signedIn =
      gate_.signIn(textArgument(arguments, "site").value_or(""), textArgument(arguments, "secret"),
                   textArgument(arguments, "reason"), withdrawal);
  const std::string& id = signedIn.requestID;
  switch (signedIn.state) {
    case Verdict::denied:
      return said(stateLine(signedIn.state, id, "they declined; do not ask again for this site"), false);
    case Verdict::expired:
      return said(stateLine(signedIn.state, id, "nobody finished signing in in time"), false);
    case Verdict::cancelled:
    case Verdict::failed:
      return said(stateLine(signedIn.state, id, signedIn.why), signedIn.state == Verdict::failed);
    case Verdict::approved:
      break;
  }
  const std::string& secret = signedIn.secret;
  if (!signedIn.arrived) {
    return said("signed in " + id + " — the session is saved on the phone as " + secret +
                    " but has not reached this computer yet; call list_credentials in a moment and use " + secret +
                    " once it shows a signed_in_at",
                false);
  }
  std::string text = "signed in " + id + " — the session is saved on the phone as " + secret + ", for " +
                     kit::Text::joined(signedIn.hosts, ", ");
  if (signedIn.expiresBy) {
    text += "; its cookies last until " + internetTime(*signedIn.expiresBy);
  }
  text += ". Call authenticated_request with secret " + secret + "; each call is approved on the phone as usual.";
  return said(text, false);
}

}  // namespace vellacort::service
