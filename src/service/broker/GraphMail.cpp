/*
 * Turns a mail call into the fields a person reads before approving it, or throws the sentence
 * that tells the agent how to send it instead. Both entry points decide on the routed path
 * segments, and refuseUnread runs render just for its throws, so screening and presentation read a
 * mail by the same code. Within render the body is parsed once by mailOf, members are looked up in
 * any letter case, and each value shown passes the character checks first. Nothing is kept between
 * calls; the pointers passed around point into that one parsed document.
 */
#include "service/broker/GraphMail.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/Ascii.hpp"
#include "kit/Controls.hpp"
#include "kit/JsonReader.hpp"
#include "kit/Text.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/AddressMarks.hpp"
#include "service/broker/DeclaredType.hpp"
#include "service/broker/HostAscii.hpp"
#include "service/broker/JsonBody.hpp"
#include "service/broker/Ops.hpp"
#include "service/broker/UrlParts.hpp"

namespace vellacort::service::GraphMail {
namespace {

constexpr std::string_view kDash = " \u2014 ";
constexpr std::string_view kJsonForm =
    "send the JSON form as application/json, {\"message\": {\"subject\": ..., \"body\": ..., \"toRecipients\": "
    "[...]}}, whose recipients the phone shows";
constexpr std::string_view kSendMail =
    "POST the mail itself to /v1.0/me/sendMail as JSON, whose recipients the phone shows";

// Callers rely on this not returning: a pointer found null just before the call is dereferenced on
// the lines after it.
[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

// routed is the path as Graph may route it: UrlParts::segments, an
// action's namespace ("microsoft.graph.send") dropped, and a key written
// in parentheses ("messages('id')") its own segment.
std::vector<std::string> routed(const Wire& wire) {
  static constexpr std::string_view kNamespace = "microsoft.graph.";
  std::vector<std::string> out;
  for (std::string segment : UrlParts::segments(wire.path)) {
    if (segment.starts_with(kNamespace)) {
      segment.erase(0, kNamespace.size());
    }
    const auto paren = segment.find('(');
    // A segment that starts with a parenthesis stays whole, so no empty segment is made.
    // "messages('5')/send" gives "messages", "('5')", "send", the same three places as
    // "messages/5/send", which refuseUnread counts on.
    if (paren != std::string::npos && paren > 0) {
      out.push_back(segment.substr(0, paren));
      out.push_back(segment.substr(paren));
    } else {
      out.push_back(std::move(segment));
    }
  }
  return out;
}

// Names the methods left out, not those let in, so a method not listed here is screened as one
// with a body.
bool carriesBody(const Wire& wire) { return wire.method != "GET" && wire.method != "HEAD" && wire.method != "DELETE"; }

// member is the value of `object`'s member `name` (lower case) in any
// letter case, or nullptr. Graph folds the case of a member's name, so two
// spellings of one are refused, and so is a name with a letter outside
// ASCII, which some case folds take to an ASCII one (a long s to S).
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  // The search runs on after a match, since a second spelling may come later. `name` must already
  // be lower case, and the pointer returned lives only as long as `object`.
  const nlohmann::json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    // Every key is tested, not just those like `name`. The cast matters where char is signed: a
    // byte such as 0xC5 would be negative and never reach 0x80.
    if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      refuse("the mail names a member " + nlohmann::json(key).dump() +
             " with a letter outside ASCII, which readers fold differently" + std::string(kDash) +
             "write each name as Graph spells it");
    }
    if (crypto::asciiLower(key) != name) {
      continue;
    }
    if (found != nullptr) {
      refuse("the mail gives " + std::string(name) + " twice in two letter cases, and Graph may read either" +
             std::string(kDash) + "give it once");
    }
    found = &value;
  }
  return found;
}

// shown is a recipient or a subject as the phone shows it, on one line;
// a character that would draw as nothing or reorder the text round it, or
// an address whose domain is not ASCII, is refused.
std::string shown(std::string_view what, const std::string& text, bool emojiRead) {
  // Both tests look at the text as it came, before Ops::oneLine has worked on it. Subjects and
  // recipients' names pass emojiRead as true, addresses as false.
  if (kit::Controls::any(text, kit::Controls::Set::c0AndDelete)) {
    refuse("the mail's " + std::string(what) + " holds a control character" + std::string(kDash) + "write it without");
  }
  if (const auto unseen = kit::Controls::firstUnseen(text, emojiRead)) {
    refuse("the mail's " + std::string(what) + " holds " + kit::Controls::described(*unseen) +
           ", and with it what the phone shows can read as something else" + std::string(kDash) + "write it without");
  }
  return Ops::oneLine(text);
}

std::string address(std::string_view what, const std::string& text) {
  std::string line = shown(what, text, false);
  // The domain starts after the last @, as a quoted local part may hold one itself. Without an @
  // the domain is empty and the domain test has nothing to refuse.
  const auto at = line.rfind('@');
  const std::string_view domain = at == std::string::npos ? std::string_view() : std::string_view(line).substr(at + 1);
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // The ASCII form goes into the sentence alone; the address is refused either way, so the agent
    // has to write the domain it means. When no ASCII form exists, the sentence asks for one
    // without suggesting it.
    const auto ascii = HostAscii::of(domain);
    refuse("the mail's " + std::string(what) + " holds an address whose domain is not ASCII (" + std::string(domain) +
           "), and its letters can draw as others the person knows" + std::string(kDash) +
           (ascii ? "write the domain as " + *ascii + ", its ASCII form, if that is where the mail goes"
                  : "write the domain in ASCII"));
  }
  return line;
}

// recipients reads one list of recipients ("toRecipients", ...) from the
// mail's top level and from its "message", as Graph reads both.
std::string recipients(const std::vector<const nlohmann::json*>& objects, std::string_view name,
                       std::string_view what) {
  const std::string sentence = std::string(name) +
                               " is a list of {\"emailAddress\": {\"address\": ..., \"name\": ...}}, and this one is "
                               "not, so the phone cannot say who the mail goes to" +
                               std::string(kDash) + "write it as Graph reads it";
  std::vector<std::string> out;
  for (const nlohmann::json* object : objects) {
    const nlohmann::json* list = member(*object, crypto::asciiLower(name));
    // An absent or null list adds nobody. Lists at both levels are added up, top level first, and
    // a recipient in both is shown twice.
    if (list == nullptr || list->is_null()) {
      continue;
    }
    if (!list->is_array()) {
      refuse(sentence);
    }
    for (const auto& entry : *list) {
      const nlohmann::json* email = entry.is_object() ? member(entry, "emailaddress") : nullptr;
      if (email == nullptr || !email->is_object()) {
        refuse(sentence);
      }
      const nlohmann::json* mailbox = member(*email, "address");
      const nlohmann::json* person = member(*email, "name");
      // The address must be a string and the name may be left out, but a name given as null is
      // refused, unlike a null list.
      if (mailbox == nullptr || !mailbox->is_string() || (person != nullptr && !person->is_string())) {
        refuse(sentence);
      }
      const std::string box = address(what, mailbox->get<std::string>());
      const std::string called = person == nullptr ? "" : shown(what, person->get<std::string>(), true);
      // Graph sends to the address alone; a name that reads as an address
      // would have the person read another.
      if (called.find_first_of("@<>") != std::string::npos || AddressMarks::firstLookalike(called)) {
        refuse("a " + std::string(what) +
               " recipient's name shows an address, where Graph sends the mail only to its address" +
               std::string(kDash) + "write each name without an @ or angle brackets");
      }
      out.push_back(called.empty() ? box : called + " <" + box + ">");
    }
  }
  return kit::Text::joined(out, ", ");
}

// mailOf reads a mail's body: one JSON object, declared as JSON or not
// declared at all.
nlohmann::json mailOf(const Wire& wire) {
  DeclaredType::refuseEncoded(wire, "Microsoft Graph");
  const auto found = wire.headers.find("content-type");
  const std::string_view declared =
      found == wire.headers.end() ? std::string_view() : kit::Text::trimAsciiBlanks(found->second);
  const std::string media = crypto::asciiLower(kit::Text::trimAsciiBlanks(declared.substr(0, declared.find(';'))));
  // The comma test catches a second type hidden behind a parameter: "application/json;a=b,
  // text/plain" cuts down to "application/json" at the semicolon and would pass on media alone. A
  // blank header counts as none declared.
  if (!declared.empty() && (media != "application/json" || declared.find(',') != std::string_view::npos)) {
    refuse("Microsoft Graph reads a mail sent as " + std::string(declared) +
           " as a Base64 MIME message, which the phone could show only as Base64" + std::string(kDash) +
           std::string(kJsonForm));
  }
  nlohmann::json mail;
  try {
    mail =
        kit::JsonReader::read(wire.body, {.maxDepth = JsonBody::kMaxDepth, .anyValue = true, .duplicateKeys = false});
  } catch (const kit::JsonReadError& e) {
    refuse("Microsoft Graph reads a mail's body as JSON, and this one does not read as JSON (" + std::string(e.what()) +
           ")" + std::string(kDash) + std::string(kJsonForm));
  }
  // Text such as [] or 5 can be valid JSON yet has no members to look up, so it gets its own
  // sentence here, and the callers of member can count on an object.
  if (!mail.is_object()) {
    refuse("Microsoft Graph reads a mail's body as one JSON object, and this one is not" + std::string(kDash) +
           std::string(kJsonForm));
  }
  return mail;
}

}  // namespace

bool isGraphHost(std::string_view host) {
  // A name with its root's dot is the same host to the resolver.
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  static constexpr std::string_view kHosts[] = {"graph.microsoft.com", "canary.graph.microsoft.com",
                                                "graph.microsoft.us", "dod-graph.microsoft.us",
                                                "microsoftgraph.chinacloudapi.cn"};
  // The match is on the whole name, so another subdomain of a listed host is not Graph here, and
  // just one trailing dot is forgiven.
  return std::find(std::begin(kHosts), std::end(kHosts), host) != std::end(kHosts);
}

bool isMail(const Wire& wire) {
  if (!isGraphHost(wire.host) || !carriesBody(wire) || wire.body.empty()) {
    return false;
  }
  // Graph reads its paths in any letter case.
  const std::vector<std::string> segments = routed(wire);
  // "messages" counts anywhere, since replies and forwards put an action after the id, as in
  // messages/5/reply; "sendmail" counts only at the end.
  return std::find(segments.begin(), segments.end(), "messages") != segments.end() ||
         (!segments.empty() && segments.back() == "sendmail");
}

void refuseUnread(const Wire& wire) {
  // An empty body is not let off here as it is in isMail, because sending a draft by its id needs
  // no body.
  if (!isGraphHost(wire.host) || !carriesBody(wire)) {
    return;
  }
  const std::vector<std::string> segments = routed(wire);
  if (std::find(segments.begin(), segments.end(), "$batch") != segments.end()) {
    refuse("a Graph $batch carries calls inside one body, and the phone would not see them one by one" +
           std::string(kDash) + "make each call on its own; for a mail, " + std::string(kSendMail));
  }
  // The size test keeps the subtraction from wrapping. In v1.0/me/messages/5/send there are five
  // segments, and index 2 is "messages". This stands before the isMail test, which would pass over
  // a send without a body.
  if (segments.size() >= 3 && segments.back() == "send" && segments[segments.size() - 3] == "messages") {
    refuse("messages/{id}/send sends a draft by its id, and the phone never sees that draft's mail" +
           std::string(kDash) + "send the mail itself: " + std::string(kSendMail));
  }
  if (isMail(wire)) {
    (void)render(wire);
  }
}

nlohmann::json render(const Wire& wire) {
  nlohmann::json fields = nlohmann::json::object();
  if (!isMail(wire)) {
    return fields;
  }
  const nlohmann::json mail = mailOf(wire);
  // sendMail wraps the mail in "message" while a call on messages puts the same members at the
  // top, so both places are read. The pointers refer into `mail`, which must outlive them
  // unchanged.
  std::vector<const nlohmann::json*> objects{&mail};
  if (const nlohmann::json* message = member(mail, "message"); message != nullptr && message->is_object()) {
    objects.push_back(message);
  }
  // Each tuple holds the field's key, the member's name in Graph, and the word used in refusals.
  for (const auto& [key, name, what] : {std::tuple{"to", "toRecipients", "To"}, std::tuple{"cc", "ccRecipients", "Cc"},
                                        std::tuple{"bcc", "bccRecipients", "Bcc"}}) {
    if (std::string line = recipients(objects, name, what); !line.empty()) {
      fields[key] = std::move(line);
    }
  }
  std::vector<std::string> subjects;
  for (const nlohmann::json* object : objects) {
    if (const nlohmann::json* subject = member(*object, "subject"); subject != nullptr && !subject->is_null()) {
      if (!subject->is_string()) {
        refuse("the mail's subject is text" + std::string(kDash) + "write it as a string");
      }
      subjects.push_back(shown("Subject", subject->get<std::string>(), true));
    }
  }
  // Recipients from two places can be listed together, but a mail has one subject, so two are
  // refused even when they are equal or one is empty.
  if (subjects.size() > 1) {
    refuse("the mail gives a subject twice, at its top and in its message, and the phone would show one of them" +
           std::string(kDash) + "give it once");
  }
  if (!subjects.empty() && !subjects.front().empty()) {
    fields["subject"] = subjects.front();
  }
  return fields;
}

}  // namespace vellacort::service::GraphMail
