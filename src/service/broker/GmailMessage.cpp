#include "service/broker/GmailMessage.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/Ascii.hpp"
#include "kit/Base64.hpp"
#include "kit/JsonReader.hpp"
#include "kit/Text.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/DeclaredType.hpp"
#include "service/broker/GmailAddress.hpp"
#include "service/broker/JsonBody.hpp"
#include "service/broker/Ops.hpp"

namespace vellacort::service::GmailMessage {
namespace {

constexpr std::string_view kDash = " \u2014 ";
constexpr std::string_view kApi = "the Gmail API";

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

std::string sendInstead() { return "POST it to " + std::string(kSendAddress) + ", and the phone shows it"; }

// A query parameter Gmail reads under more than one spelling: letter case
// and underscores aside, as Google's servers take snake_case for camelCase.
std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c != '_') {
      out += crypto::asciiLower(c);
    }
  }
  return out;
}

enum class Upload { media, multipart };

// uploadOf screens the query: the few parameters that change nothing of
// the mail may stand, and uploadType only on the upload address, once.
std::optional<Upload> uploadOf(const Wire& wire, bool upload) {
  static const std::string_view kHarmless[] = {"alt", "fields", "prettyprint", "quotauser", "$.xgafv"};
  const auto question = wire.path.find('?');
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(wire.path).substr(question + 1);
  std::vector<std::string> types;
  for (const auto& [name, value] : Ops::parseQSL(query)) {
    const std::string key = folded(name);
    if (key == "uploadtype") {
      types.push_back(value);
    } else if (std::find(std::begin(kHarmless), std::end(kHarmless), key) == std::end(kHarmless)) {
      refuse(name + " is in the query of a Gmail mail address, and what it would change the phone does not show" +
             std::string(kDash) + "leave it out");
    }
  }
  if (!upload) {
    if (!types.empty()) {
      refuse("uploadType belongs to the upload address, and this one reads the body as JSON" + std::string(kDash) +
             "leave it out, or send the message to the address under /upload");
    }
    return std::nullopt;
  }
  if (types.size() > 1) {
    refuse("uploadType is given " + std::to_string(types.size()) +
           " times, and Gmail reads one of them, not surely the one the phone read" + std::string(kDash) +
           "give it once");
  }
  const std::string type = types.empty() ? std::string() : types.front();
  if (type == "resumable") {
    refuse("a resumable upload brings the message in a later call, which the phone would never see" +
           std::string(kDash) + "send it in one call: uploadType=media, with the message as the body");
  }
  if (type == "media") {
    return Upload::media;
  }
  if (type == "multipart") {
    return Upload::multipart;
  }
  refuse("the upload address wants uploadType=media, with the message as the body, or uploadType=multipart" +
         std::string(kDash) + "not " + (types.empty() ? std::string("none") : type));
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> fromRaw(const nlohmann::json& raw) {
  if (!raw.is_string()) {
    refuse("the raw message must be a base64 string");
  }
  auto bytes = kit::Base64::decodeUrlSafe(raw.get_ref<const std::string&>());
  if (!bytes) {
    refuse("the raw message is not urlsafe base64");
  }
  return std::move(*bytes);
}

// repeatsAKey tells whether a body JsonBody refuses is JSON that gives a
// key twice, so that the sentence says so rather than asking for JSON.
bool repeatsAKey(std::string_view body) {
  try {
    (void)kit::JsonReader::read(body, {.maxDepth = JsonBody::kMaxDepth, .anyValue = true, .duplicateKeys = true});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// fromJson reads the JSON forms: {"raw": ...} to send, {"message":
// {"raw": ...}} for a draft.
std::vector<std::uint8_t> fromJson(const Wire& wire, bool draft) {
  // The mail shown is read from the body as JSON, so the body goes out as
  // JSON: declared as another type (a form, say), the API could find a
  // second "raw" inside one of the JSON's strings. A body sent with no
  // type is taken as JSON, as agents have always sent it.
  DeclaredType::require(wire, {.api = kApi,
                               .media = "application/json",
                               .shape = "the mail",
                               .otherwise = "or with no Content-Type",
                               .untypedReads = true});
  // One reading of the body for what is shown and what is sent: a key
  // given twice would let the phone show one "raw" and Gmail send the
  // other, so JsonBody refuses it.
  const std::optional<nlohmann::json> body = JsonBody::read(wire.body);
  if (!body && repeatsAKey(wire.body)) {
    refuse("the body gives a key twice, and Gmail could send the one the phone does not show" + std::string(kDash) +
           "give each key once: " +
           (draft ? "{\"message\": {\"raw\": \"<base64 rfc822>\"}}" : "{\"raw\": \"<base64 rfc822>\"}"));
  }
  // Gmail could build the mail from a "payload" given beside "raw", and
  // the phone reads only "raw".
  const auto refusePayload = [&](const nlohmann::json& object) {
    if (object.contains("payload")) {
      refuse(
          "the body gives payload beside raw, and Gmail could send the message it describes rather than the one "
          "the phone shows" +
          std::string(kDash) + "leave payload out, and send the whole mail as raw");
    }
  };
  if (draft) {
    const nlohmann::json* message = body && body->is_object() && !body->contains("raw") && body->contains("message")
                                        ? &body->at("message")
                                        : nullptr;
    if (message == nullptr || !message->is_object() || !message->contains("raw")) {
      refuse("mail.send wants a Gmail draft body: {\"message\": {\"raw\": \"<base64 rfc822>\"}}");
    }
    refusePayload(*body);
    refusePayload(*message);
    return fromRaw(message->at("raw"));
  }
  if (!body || !body->is_object() || !body->contains("raw")) {
    refuse("mail.send wants a Gmail send body: {\"raw\": \"<base64 rfc822>\"}");
  }
  refusePayload(*body);
  return fromRaw(body->at("raw"));
}

// --- The multipart upload ---

const std::string& kShape() {
  static const std::string sentence =
      "Gmail reads a multipart upload as two parts, the JSON and then the message, each after a boundary line, with "
      "nothing before the first boundary or after the last and the boundary nowhere else" +
      std::string(kDash) + "send it so, or with uploadType=media and the message as the body";
  return sentence;
}

bool isBoundaryToken(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '+' ||
         c == '_' || c == '-' || c == '.';
}

bool isBoundaryQuoted(char c) {
  return isBoundaryToken(c) || c == '(' || c == ')' || c == ',' || c == '/' || c == ':' || c == '=' || c == '?' ||
         c == ' ';
}

// boundaryOf reads the Content-Type of a multipart upload: multipart/related
// with one boundary, written as one token or one plain quoted string, and
// nothing else, so that every reader finds the same boundary.
std::string boundaryOf(const Wire& wire) {
  const auto found = wire.headers.find("content-type");
  const std::string declared = found == wire.headers.end() ? std::string() : found->second;
  const auto semicolon = declared.find(';');
  const std::string media =
      crypto::asciiLower(kit::Text::trimAsciiBlanks(std::string_view(declared).substr(0, semicolon)));
  if (media != "multipart/related") {
    refuse(std::string(kApi) + " reads an upload with uploadType=multipart as multipart/related, not as " +
           (media.empty() ? std::string("a body with no Content-Type") : media) + std::string(kDash) +
           "send multipart/related; boundary=<token>, or uploadType=media with the message as the body");
  }
  const std::string oneBoundary =
      "the upload's Content-Type must give one boundary and nothing else, as one token or a plain quoted string, "
      "since readers disagree over anything more" +
      std::string(kDash) + "send multipart/related; boundary=<token>";
  std::string_view rest =
      semicolon == std::string::npos ? std::string_view() : std::string_view(declared).substr(semicolon + 1);
  auto blanks = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
      rest.remove_prefix(1);
    }
  };
  std::optional<std::string> boundary;
  blanks();
  while (!rest.empty()) {
    std::size_t length = 0;
    while (length < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[length])) || rest[length] == '-')) {
      ++length;
    }
    const std::string name = crypto::asciiLower(rest.substr(0, length));
    rest.remove_prefix(length);
    blanks();
    if (name != "boundary" || boundary || rest.empty() || rest.front() != '=') {
      refuse(oneBoundary);
    }
    rest.remove_prefix(1);
    blanks();
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      const auto close = rest.find('"', 1);
      if (close == std::string_view::npos) {
        refuse(oneBoundary);
      }
      value = std::string(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      if (!std::all_of(value.begin(), value.end(), isBoundaryQuoted) || value.ends_with(' ')) {
        refuse(oneBoundary);
      }
    } else {
      while (!rest.empty() && isBoundaryToken(rest.front())) {
        value += rest.front();
        rest.remove_prefix(1);
      }
    }
    if (value.empty() || value.size() > 70) {
      refuse(oneBoundary);
    }
    boundary = std::move(value);
    blanks();
    if (!rest.empty()) {
      if (rest.front() != ';') {
        refuse(oneBoundary);
      }
      rest.remove_prefix(1);
      blanks();
    }
  }
  if (!boundary) {
    refuse(oneBoundary);
  }
  return *boundary;
}

// lineBreakAt is the length of the line break at `at` ("\r\n" or "\n"),
// or 0 when there is none.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "\r\n") {
    return 2;
  }
  return text.substr(at, 1) == "\n" ? 1 : 0;
}

// lineBreakBefore is the length of the line break that ends just before
// `at`, or 0.
std::size_t lineBreakBefore(std::string_view text, std::size_t at) {
  if (at >= 2 && text.substr(at - 2, 2) == "\r\n") {
    return 2;
  }
  return at >= 1 && text[at - 1] == '\n' ? 1 : 0;
}

// Part is one part of the upload: its one Content-Type, without blanks
// and in lower case, and its content.
struct Part {
  std::string type;
  std::string_view content;
};

Part partOf(std::string_view part) {
  Part out;
  bool typed = false;
  while (true) {
    const auto feed = part.find('\n');
    if (feed == std::string_view::npos) {
      refuse(kShape());
    }
    std::string_view line = part.substr(0, feed);
    part.remove_prefix(feed + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      break;
    }
    const auto colon = line.find(':');
    if (typed || colon == std::string_view::npos || crypto::asciiLower(line.substr(0, colon)) != "content-type") {
      refuse(
          "each part of a multipart upload to Gmail has one header, its Content-Type, since readers take any "
          "other their own way" +
          std::string(kDash) + "send the JSON part and the message part with a Content-Type each and nothing else");
    }
    typed = true;
    for (const char c : line.substr(colon + 1)) {
      if (c != ' ' && c != '\t') {
        out.type += crypto::asciiLower(c);
      }
    }
  }
  out.content = part;
  return out;
}

std::vector<std::uint8_t> fromMultipart(const Wire& wire, bool draft) {
  const std::string delimiter = "--" + boundaryOf(wire);
  const std::string_view body = wire.body;
  std::vector<std::size_t> at;
  for (auto found = body.find(delimiter); found != std::string_view::npos;
       found = body.find(delimiter, found + delimiter.size())) {
    at.push_back(found);
    if (at.size() > 3) {
      break;
    }
  }
  if (at.size() != 3 || at[0] != 0) {
    refuse(kShape());
  }
  std::string_view parts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t after = at[i] + delimiter.size();
    const std::size_t opened = lineBreakAt(body, after);
    const std::size_t closed = lineBreakBefore(body, at[i + 1]);
    if (opened == 0 || closed == 0 || after + opened > at[i + 1] - closed) {
      refuse(kShape());
    }
    parts[i] = body.substr(after + opened, at[i + 1] - closed - after - opened);
  }
  std::string_view end = body.substr(at[2] + delimiter.size());
  if (!end.starts_with("--") || end.size() != 2 + lineBreakAt(end, 2)) {
    refuse(kShape());
  }

  const Part metadata = partOf(parts[0]);
  const Part message = partOf(parts[1]);
  if ((metadata.type != "application/json" && metadata.type != "application/json;charset=utf-8" &&
       metadata.type != "application/json;charset=\"utf-8\"") ||
      message.type != "message/rfc822") {
    refuse(
        "a multipart upload to Gmail is its JSON part (application/json) and then the message "
        "(message/rfc822)" +
        std::string(kDash) + "send the two in that order, with those types");
  }
  const std::optional<nlohmann::json> json = JsonBody::read(metadata.content);
  if (!json || !json->is_object()) {
    refuse("the upload's first part is not a JSON object" + std::string(kDash) +
           "send {} when there is nothing to say");
  }
  // Gmail could take a message written in the JSON over the part the phone
  // reads.
  auto own = [](const nlohmann::json& object) { return object.contains("raw") || object.contains("payload"); };
  const bool ownMessage = own(*json) || (draft && json->contains("message") &&
                                         (!json->at("message").is_object() || own(json->at("message"))));
  if (ownMessage) {
    refuse(
        "the upload's JSON part holds a message of its own, and Gmail could send that rather than the message "
        "part the phone shows" +
        std::string(kDash) + "leave raw and payload out of the JSON part");
  }
  return bytesOf(message.content);
}

}  // namespace

Carried of(const Wire& wire) {
  const GmailAddress::Address address = GmailAddress::of(wire);
  switch (address.kind) {
    case GmailAddress::Kind::none:
      refuse("mail.send goes to Gmail's send or draft address" + std::string(kDash) + "POST the mail to " +
             std::string(kSendAddress));
    case GmailAddress::Kind::draftSend:
      refuse("drafts/send sends a draft by its id, and the phone never sees that draft's mail" + std::string(kDash) +
             "send the mail itself: " + sendInstead());
    case GmailAddress::Kind::batch:
      refuse("a Gmail batch carries calls inside one body, and the phone would not see them one by one" +
             std::string(kDash) + "make each call on its own; for a mail, " + sendInstead());
    case GmailAddress::Kind::send:
    case GmailAddress::Kind::draft:
      break;
  }
  const bool draft = address.kind == GmailAddress::Kind::draft;
  DeclaredType::refuseEncoded(wire, kApi);
  for (const auto& [name, value] : wire.headers) {
    if (name.starts_with("x-goog-upload") || name.starts_with("x-upload-")) {
      refuse(name + " would have Google read the upload another way than the phone does" + std::string(kDash) +
             "leave it out");
    }
  }
  const std::optional<Upload> upload = uploadOf(wire, address.upload);
  if (!upload) {
    return {fromJson(wire, draft), draft};
  }
  if (*upload == Upload::media) {
    DeclaredType::require(wire, {.api = kApi,
                                 .media = "message/rfc822",
                                 .shape = "the mail",
                                 .otherwise = "or uploadType=multipart",
                                 .untypedReads = false});
    return {bytesOf(wire.body), draft};
  }
  return {fromMultipart(wire, draft), draft};
}

}  // namespace vellacort::service::GmailMessage
