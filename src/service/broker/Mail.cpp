#include "service/broker/Mail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/EncodedWords.hpp"
#include "service/broker/GmailAddress.hpp"
#include "service/broker/GmailMessage.hpp"

namespace vellacort::service::Mail {
namespace {

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

constexpr std::string_view kDash = " \u2014 ";

// kOnce are the headers a message has at most once: the phone shows the
// first of a name, and Gmail would send to, from or as every one of them.
constexpr std::string_view kOnce[] = {"To", "Cc", "Bcc", "From", "Reply-To", "Subject"};

// Unseen is what a scalar does to the text around it without being seen.
enum class Unseen { nothing, direction, noWidth, joiner };

Unseen unseen(char32_t scalar) {
  if (kit::Controls::steersDirection(scalar)) {
    return Unseen::direction;
  }
  if (scalar == 0x200C || scalar == 0x200D) {
    return Unseen::joiner;
  }
  if (kit::Controls::takesNoRoom(scalar)) {
    return Unseen::noWidth;
  }
  return Unseen::nothing;
}

// refuseUnseen refuses a header whose decoded text holds a direction
// control or a character of no width: drawn with one, an address can read
// as another. Joiners are kept where `joinersRead`, as a subject's emoji and
// several scripts need them.
void refuseUnseen(std::string_view header, std::string_view decoded, bool joinersRead) {
  kit::Utf8::forEachScalar(decoded, [&](char32_t scalar, std::string_view) {
    const Unseen kind = unseen(scalar);
    if (kind == Unseen::nothing || (kind == Unseen::joiner && joinersRead)) {
      return;
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(scalar));
    refuse("the " + std::string(header) + ": line holds " + code +
           (kind == Unseen::direction ? ", a direction control" : ", a character of no width") +
           ", and with it what the phone shows can read as something else" + std::string(kDash) + "write it without");
  });
}

// shown is a header as the phone shows it: decoded first, so that a word
// folded across lines or encoded becomes readable, then one line. A header
// that can read as something else is refused.
std::string shown(const MIMEPart& part, std::string_view name, bool joinersRead = false) {
  const std::string decoded = EncodedWords::decode(part.header(name).value_or(""));
  refuseUnseen(name, decoded, joinersRead);
  return Ops::oneLine(decoded);
}

void refuseRepeats(const MIMEPart& part) {
  for (const std::string_view name : kOnce) {
    const std::string lower = crypto::asciiLower(name);
    int count = 0;
    for (const auto& header : part.headers) {
      count += crypto::asciiLower(header.name) == lower ? 1 : 0;
    }
    if (count > 1) {
      refuse("the message gives " + std::string(name) + ": " + std::to_string(count) +
             " times, and a mail has it once" + std::string(kDash) +
             "the phone would show the first, and the mail would go out with all of them; "
             "write it once");
    }
  }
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
      // Every address Gmail sends or stages a mail from is this operation,
      // so a call to any of them is shown and refused as a mail.
      .where = [](const Wire& wire) { return GmailAddress::of(wire).kind != GmailAddress::Kind::none; },
  };
  return op;
}

namespace {

// refuseUnreadHeaders refuses a header section that mail readers may split
// differently: this reader ends the headers at the first line that is not
// one, where another may read on (a name with a blank before its colon, as
// old mail allows, could then be a second Bcc the phone never shows), and
// a carriage return of its own is a line break to some readers and not to
// others.
void refuseUnreadHeaders(std::span<const std::uint8_t> message) {
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  std::size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    const auto feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    at = feed == std::string_view::npos ? text.size() : feed + 1;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      return;
    }
    const std::string where = "line " + std::to_string(number) + " of the mail's headers";
    if (line.find('\r') != std::string_view::npos) {
      refuse(where + " holds a carriage return of its own, where another mail reader may begin a new header" +
             std::string(kDash) + "end each line with a carriage return and a line feed, or a line feed alone");
    }
    if (line.front() == ' ' || line.front() == '\t') {
      continue;  // the header above goes on
    }
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const bool named = colon != std::string_view::npos && colon > 0 &&
                       std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
    if (!named && number == 1) {
      return;  // no headers at all: the mail has no To, and is refused for that
    }
    if (!named) {
      refuse(where + " is not a header, and another mail reader may still take it for one" + std::string(kDash) +
             "write each header as Name: value, and a blank line before the text");
    }
  }
}

}  // namespace

MIMEPart message(const Wire& wire) { return MIMEPart::parse(GmailMessage::of(wire).message); }

nlohmann::json render(const Wire& wire) {
  const GmailMessage::Carried carried = GmailMessage::of(wire);
  refuseUnreadHeaders(carried.message);
  const MIMEPart part = MIMEPart::parse(carried.message);
  refuseRepeats(part);
  const std::string to = shown(part, "To");
  if (to.empty()) {
    refuse("the message has no To: address, and an address the user cannot read is one the user cannot approve");
  }
  nlohmann::json fields = nlohmann::json::object();
  fields["to"] = to;
  if (std::string cc = shown(part, "Cc"); !cc.empty()) {
    fields["cc"] = std::move(cc);
  }
  // Gmail sends to the Bcc addresses too and takes the header out, so the
  // person would never see them anywhere else: every address a mail goes
  // to is shown.
  if (std::string bcc = shown(part, "Bcc"); !bcc.empty()) {
    fields["bcc"] = std::move(bcc);
  }
  std::string subject = shown(part, "Subject", true);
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
  if (carried.draft) {
    fields["note"] =
        "saved as a draft, not sent yet" + std::string(kDash) + "this is the mail a send of the draft sends";
  }
  return fields;
}

}  // namespace vellacort::service::Mail
