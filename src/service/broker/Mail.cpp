#include "service/broker/Mail.hpp"

#include <optional>
#include <string>

#include "kit/Base64.hpp"
#include "kit/Graphemes.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/DeclaredType.hpp"
#include "service/broker/EncodedWords.hpp"
#include "service/broker/JsonBody.hpp"

namespace vellacort::service::Mail {
namespace {

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

// shown is a header as the phone shows it: decoded first, so that a word
// folded across lines or encoded becomes readable, then one line.
std::string shown(const MIMEPart& part, std::string_view name) {
  return Ops::oneLine(EncodedWords::decode(part.header(name).value_or("")));
}

}  // namespace

const NamedOp& send() {
  static const NamedOp op{
      .name = "mail.send",
      .credential = "gmail",
      .pins =
          Pins{
              .hosts = {std::string(host)},
              .methods = {"POST"},
              .paths = {std::string(sendPath)},
              .rules = {},
              .scheme = "https",
              .authKind = "header",
              .header = "authorization",
              .valueTemplate = "Bearer {value}",
          },
      .render = &render,
      .recheck = nullptr,
      .showBody = false,
      .about = "send one mail as you, through the Gmail API",
  };
  return op;
}

MIMEPart message(const Wire& wire) {
  // The mail shown is read from the body as JSON, so the body goes out as
  // JSON: declared as another type (a form, say), the API could find a
  // second "raw" inside one of the JSON's strings. A body sent with no
  // type is taken as JSON, as agents have always sent it.
  DeclaredType::require(wire, {.api = "the Gmail API",
                               .media = "application/json",
                               .shape = "the mail",
                               .otherwise = "or with no Content-Type",
                               .untypedReads = true});
  // One reading of the body for what is shown and what is sent: a key
  // given twice would let the phone show one "raw" and Gmail send the
  // other, so JsonBody refuses it.
  const std::optional<nlohmann::json> body = JsonBody::read(wire.body);
  if (!body || !body->is_object() || !body->contains("raw")) {
    refuse("mail.send wants a Gmail send body: {\"raw\": \"<base64 rfc822>\"}");
  }
  const nlohmann::json& raw = body->at("raw");
  if (!raw.is_string()) {
    refuse("the raw message must be a base64 string");
  }
  const auto bytes = kit::Base64::decodeUrlSafe(raw.get_ref<const std::string&>());
  if (!bytes) {
    refuse("the raw message is not urlsafe base64");
  }
  return MIMEPart::parse(*bytes);
}

nlohmann::json render(const Wire& wire) {
  const MIMEPart part = message(wire);
  const std::string to = shown(part, "to");
  if (to.empty()) {
    refuse("the message has no To: address, and an address the user cannot read is one the user cannot approve");
  }
  nlohmann::json fields = nlohmann::json::object();
  fields["to"] = to;
  if (std::string cc = shown(part, "cc"); !cc.empty()) {
    fields["cc"] = std::move(cc);
  }
  // Gmail sends to the Bcc addresses too and takes the header out, so the
  // person would never see them anywhere else: every address a mail goes
  // to is shown.
  if (std::string bcc = shown(part, "bcc"); !bcc.empty()) {
    fields["bcc"] = std::move(bcc);
  }
  std::string subject = shown(part, "subject");
  fields["subject"] = subject.empty() ? "(no subject)" : std::move(subject);

  std::string text;
  if (const auto plain = part.body("plain")) {
    text = Ops::text(plain->textContent().value_or(""));
  }
  if (!kit::Graphemes::atMost(text, maxShown)) {
    refuse("the message body is over " + std::to_string(maxShown) +
           " characters \xE2\x80\x94 a mail the user cannot read on a phone is a mail the user approves without "
           "reading");
  }
  if (!text.empty()) {
    fields["body"] = std::move(text);
  }
  return fields;
}

}  // namespace vellacort::service::Mail
