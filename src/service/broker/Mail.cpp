#include "service/broker/Mail.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/AddressMarks.hpp"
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

// refuseUnseen refuses a header whose decoded text holds a direction
// control or a character drawn as nothing: drawn with one, an address can
// read as another. Where `emojiRead`, the joiners and selectors of an
// emoji sequence are kept, as a subject's emoji need them.
void refuseUnseen(std::string_view header, std::string_view decoded, bool emojiRead) {
  if (const auto found = kit::Controls::firstUnseen(decoded, emojiRead)) {
    refuse("the " + std::string(header) + ": line holds " + kit::Controls::described(*found) +
           ", and with it what the phone shows can read as something else" + std::string(kDash) + "write it without");
  }
}

// refuseForeignDomains refuses an address whose domain is not ASCII: a
// Cyrillic letter or a fullwidth one draws as the Latin letter it mimics,
// and the mail would go to the other domain. The sentence gives the
// domain's ASCII (punycode) form, which is what to write, and which reads
// as the different name it is.
void refuseForeignDomains(std::string_view header, std::string_view decoded) {
  std::size_t at = 0;
  while ((at = decoded.find('@', at)) != std::string_view::npos) {
    ++at;
    const auto end = decoded.find_first_of(" \t\r\n,;<>()\"[]:", at);
    const std::string_view domain = decoded.substr(at, end == std::string_view::npos ? end : end - at);
    if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status),
        &uidna_close);
    char ascii[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = U_SUCCESS(status)
                               ? uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                        ascii, sizeof ascii, &info, &status)
                               : 0;
    const bool converts =
        U_SUCCESS(status) && info.errors == 0 && length > 0 && static_cast<std::size_t>(length) < sizeof ascii;
    refuse("the " + std::string(header) + ": line holds an address whose domain is not ASCII (" +
           kit::Controls::oneLine(domain) + "), and its letters can draw as others the person knows" +
           std::string(kDash) +
           (converts ? "write the domain as " + std::string(ascii, static_cast<std::size_t>(length)) +
                           ", its ASCII form, if that is where the mail goes"
                     : "write the domain in ASCII"));
  }
}

// refuseAddressLookalikes refuses an address header that shows an address
// the mail does not go to: an @ in a quoted display name or a comment
// ("bo@example.org" <mallory@evil.example>), beside an address in angle
// brackets (a display name that decodes to one), or a second address in
// brackets in one item (Ann <ann@example.com> <mallory@evil.example>, or a
// display name that decodes to one in brackets). Readers send to one of
// the addresses in brackets, and the person would read the other.
void refuseAddressLookalikes(std::string_view header, std::string_view decoded) {
  const auto refuseIt = [&] {
    refuse("the " + std::string(header) +
           ": line shows an address in a display name or a comment, where the mail goes only to the address in "
           "angle brackets" +
           std::string(kDash) + "write each name without an @, and the address once");
  };
  bool quoted = false;
  int comment = 0;
  int angle = 0;
  bool atOutside = false;  // an @ outside brackets in the current item
  bool bracketed = false;  // an address in brackets in the current item
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (c == '\\' && (quoted || comment > 0)) {
      ++i;
      continue;
    }
    if (quoted) {
      quoted = c != '"';
      if (c == '@') {
        refuseIt();
      }
      continue;
    }
    if (comment > 0) {
      comment += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == '@') {
        refuseIt();
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        break;
      case '(':
        comment = 1;
        break;
      case '<':
        if (angle == 0 && bracketed) {
          refuseIt();
        }
        ++angle;
        bracketed = true;
        break;
      case '>':
        angle = std::max(0, angle - 1);
        break;
      case '@':
        atOutside = atOutside || angle == 0;
        break;
      case ',':
      case ';':
      case ':':
        if (angle == 0) {
          if (atOutside && bracketed) {
            refuseIt();
          }
          atOutside = bracketed = false;
        }
        break;
      default:
        break;
    }
  }
  if (atOutside && bracketed) {
    refuseIt();
  }
}

// blanksFolded reads the braille pattern blank (U+2800), drawn as a blank
// but no white space to Unicode, as the blank it looks like, so that a run
// of them in a display name folds to one and cannot push the address out
// of sight.
std::string blanksFolded(std::string_view text) {
  std::string out;
  kit::Utf8::forEachScalar(text, [&](char32_t scalar, std::string_view bytes) {
    if (scalar == 0x2800) {
      out += ' ';
    } else {
      out.append(bytes);
    }
  });
  return out;
}

// shown is a header as the phone shows it: decoded first, so that a word
// folded across lines or encoded becomes readable, then one line. A header
// that can read as something else is refused.
std::string shown(const MIMEPart& part, std::string_view name, bool isSubject = false) {
  const std::string decoded = EncodedWords::decode(part.header(name).value_or(""));
  refuseUnseen(name, decoded, isSubject);
  if (!isSubject) {
    if (const auto mark = AddressMarks::firstLookalike(decoded)) {
      refuse("the " + std::string(name) + ": line holds " + AddressMarks::described(*mark) +
             ", and with it a name can read as an address the mail does not go to" + std::string(kDash) +
             "write each name without an @ or angle brackets");
    }
    refuseForeignDomains(name, decoded);
    refuseAddressLookalikes(name, decoded);
  }
  return Ops::oneLine(blanksFolded(decoded));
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

// shownAttachments lists each attachment on a line of its own: its name,
// its type and its size, so that what goes with the mail is seen too.
std::string shownAttachments(const std::vector<MIMEPart::Attachment>& attachments) {
  std::string out;
  for (const auto& attachment : attachments) {
    const std::string decoded = EncodedWords::decode(attachment.name);
    // Readers keep a name's controls and marks, and the line below would
    // drop them: a name that holds one is refused. The joiners and the
    // variation selectors it keeps, as scripts and emoji are spelled with
    // them (a Persian name's U+200C), so they are looked past.
    bool control = false;
    std::string unkept;
    kit::Utf8::forEachScalar(decoded, [&](char32_t scalar, std::string_view bytes) {
      control = control || scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
      const bool kept = scalar == 0x200C || scalar == 0x200D || (scalar >= 0xFE00 && scalar <= 0xFE0F) ||
                        (scalar >= 0xE0100 && scalar <= 0xE01EF);
      if (!kept) {
        unkept.append(bytes);
      }
    });
    if (control) {
      refuse(
          "an attachment's name holds a control character (a line break, say), which readers keep and the phone "
          "cannot show" +
          std::string(kDash) + "name the file without it");
    }
    if (const auto found = kit::Controls::firstUnseen(unkept, false)) {
      refuse("an attachment's name holds " + kit::Controls::described(*found) +
             ", and with it what the phone shows can read as something else" + std::string(kDash) +
             "name the file without it");
    }
    const std::string name = Ops::oneLine(kit::Controls::oneLine(blanksFolded(decoded)));
    out += std::string(out.empty() ? "" : "\n") + (name.empty() ? "(no name)" : name) + ", " + attachment.type + ", " +
           std::to_string(attachment.bytes) + (attachment.bytes == 1 ? " byte" : " bytes");
  }
  return out;
}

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
    // The first line too: readers pass over an mbox "From " line there and
    // read the headers under it, which this reader would take for text.
    if (!named) {
      refuse(where + " is not a header, and another mail reader may still take it for one" + std::string(kDash) +
             "write each header as Name: value, and a blank line before the text");
    }
  }
}

// shownTexts is every text part a reader would display, in order: one
// alone as it is, several each under a line that says which it is, so the
// person reads a second part (a P.S. under the first, the HTML beside the
// plain text) as surely as the first. A text that holds what draws as
// nothing (tag characters, a zero-width run) or turns the text round it is
// refused, as an address is; an emoji keeps its joiners and selectors.
std::string shownTexts(const std::vector<MIMEPart::Text>& texts) {
  for (const auto& text : texts) {
    if (const auto found = kit::Controls::firstUnseen(text.text, true)) {
      refuse("the mail's text holds " + kit::Controls::described(*found) +
             ", and with it what the phone shows can read as something else" + std::string(kDash) + "write it without");
    }
  }
  if (texts.size() == 1) {
    return texts.front().text;
  }
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += std::string(i == 0 ? "" : "\n\n") + "\u2014 part " + std::to_string(i + 1) + " of " +
           std::to_string(texts.size()) + ", text/" + texts[i].subtype + " \u2014\n" + texts[i].text;
  }
  return out;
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

  const std::string text = Ops::text(shownTexts(part.texts()));
  if (!kit::Graphemes::atMost(text, maxShown)) {
    refuse("the message body is over " + std::to_string(maxShown) +
           " characters \xE2\x80\x94 a mail the user cannot read on a phone is a mail the user approves without "
           "reading");
  }
  if (!text.empty()) {
    fields["body"] = std::move(text);
  }
  if (std::string attached = shownAttachments(part.attachments()); !attached.empty()) {
    fields["attachments"] = std::move(attached);
  }
  if (carried.draft) {
    fields["note"] =
        "saved as a draft, not sent yet" + std::string(kDash) + "this is the mail a send of the draft sends";
  }
  return fields;
}

}  // namespace vellacort::service::Mail
