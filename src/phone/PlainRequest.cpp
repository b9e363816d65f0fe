/*
 * Turns a request into one sentence and a short list of labelled facts, with the wording chosen by
 * the request's operation. A chain of tests on the operation name picks the sentence, and the
 * known branches draw chosen fields through a collector that leaves out missing and empty values.
 * An operation that matches no branch is told by its name and has its fields listed as they stand.
 * The reason is collected before the chain starts, so it leads the facts whichever branch runs.
 */
#include "phone/PlainRequest.hpp"

#include <algorithm>
#include <array>

#include "kit/Graphemes.hpp"
#include "kit/SignIn.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "phone/SignInAsk.hpp"

namespace vellacort::phone {
namespace {

// Facts gathers the labelled facts of one request.
class Facts {
 public:
  // Holds a reference, not a copy, so a Facts must not outlive the request it was made from.
  explicit Facts(const VellacortRequest& request) : request_(request) {}

  // add appends (label, the displayed value of `key`) when that value is
  // there and not empty.
  void add(std::string label, std::string_view key) {
    // A missing field and an empty one both give no row. put has no such test, so a caller that
    // wants empty values kept uses put.
    auto value = request_.value(key);
    if (value && !value->empty()) {
      facts_.push_back({std::move(label), std::move(*value)});
    }
  }
  void put(std::string label, std::string value) { facts_.push_back({std::move(label), std::move(value)}); }
  // Moves the list out, so this is called once, after the last add or put.
  std::vector<PlainRequest::Fact> take() { return std::move(facts_); }

 private:
  const VellacortRequest& request_;
  std::vector<PlainRequest::Fact> facts_;
};

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// sendsText puts a body on one line: its lines joined by single spaces,
// blank ones dropped, cut to kMaxSends characters with "…" at the end.
std::string sendsText(std::string_view body) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t at = 0;
  // `at` counts bytes and moves on by the length the decoder reports, so a character of several
  // bytes is taken whole.
  while (at < body.size()) {
    std::size_t length = 0;
    const char32_t c = kit::Utf8::next(body, at, length);
    if (isLineBreak(c)) {
      // A break closes a piece only when the piece holds something. For "a\r\n\r\nb" the first
      // break stores "a", the other three find nothing to store, and the result is "a b".
      if (!piece.empty()) {
        pieces.push_back(std::move(piece));
        // A moved-from string has an unspecified value, so it must be cleared before the next line
        // is gathered in it.
        piece.clear();
      }
    } else {
      piece.append(body.substr(at, length));
    }
    at += length;
  }
  // The last line often has no break after it, so it is stored here.
  if (!piece.empty()) {
    pieces.push_back(std::move(piece));
  }
  std::string joined = kit::Text::joined(pieces, " ");
  if (kit::Graphemes::atMost(joined, PlainRequest::kMaxSends)) {
    return joined;
  }
  // A text of exactly 160 characters was returned whole above. A longer one is clipped with a
  // limit of 160 - 3 = 157 before the ellipsis is added.
  return kit::Graphemes::clip(joined, PlainRequest::kMaxSends - 3) + "\u2026";
}

// An empty optional equals none of these words, so a request without a method gets the last
// wording, as POST does. The comparison is case-sensitive.
std::string httpVerb(const std::optional<std::string>& method) {
  if (method == "GET") {
    return "read from";
  }
  if (method == "DELETE") {
    return "delete on";
  }
  if (method == "PUT" || method == "PATCH") {
    return "change something on";
  }
  return "send something to";
}

}  // namespace

std::string PlainRequest::asker(const std::optional<std::string>& client) {
  // "omp" and "openclaw" need their entries, because the capitalising fallback would give "Omp"
  // and "Openclaw". The ids are matched exactly.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKnown = {{
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"pi", "Pi"},
      {"omp", "omp"},
      {"hermes", "Hermes"},
      {"openclaw", "OpenClaw"},
  }};
  if (!client || client->empty()) {
    return "An agent";
  }
  for (const auto& [id, name] : kKnown) {
    if (*client == id) {
      return std::string(name);
    }
  }
  return kit::Text::capitalised(*client);
}

std::string PlainRequest::asker(const VellacortRequest& request) { return asker(request.value("client")); }

PlainRequest PlainRequest::of(const VellacortRequest& request) {
  const std::string who = asker(request);
  const std::string& operation = request.operation;
  const auto value = [&](std::string_view key) { return request.value(key); };
  Facts facts(request);
  facts.add("Why", "reason");
  PlainRequest out;

  if (operation == "http.request") {
    std::string sentence = who + " wants to " + httpVerb(value("method")) + " " + value("host").value_or("a server");
    if (const auto credential = value("credential")) {
      sentence += " with your " + *credential + " key";
    }
    out.sentence = sentence + ".";
    const auto method = value("method");
    const auto path = value("path");
    if (method && path) {
      facts.put("Call", *method + " " + *path);
    }
    if (const auto body = value("body_text")) {
      facts.put("Sends", sendsText(*body));
    }
    out.hasMore = true;
  } else if (operation == "mail.send") {
    // A draft is saved, not sent: the note the service gives a draft says so.
    const std::string to = value("to").value_or("someone");
    // The presence of a note picks the draft wording; its text is not looked at.
    out.sentence = value("note") ? who + " wants to save a draft of an email to " + to + " as you. Nothing is sent yet."
                                 : who + " wants to send an email to " + to + " as you.";
    facts.add("Subject", "subject");
    facts.add("Cc", "cc");
    facts.add("Bcc", "bcc");
    facts.add("Message", "body");
    facts.add("Attachments", "attachments");
    // The facts above cover the usual parts of a mail, so only extra headers make the full list
    // worth pointing to.
    out.hasMore = value("headers").has_value();
  } else if (operation == "instagram.container") {
    out.sentence = who + " wants to stage a post on your Instagram. Nothing is public yet.";
    facts.add("Caption", "text");
    facts.add("Image", "media");
    out.hasMore = true;
  } else if (operation == "instagram.publish") {
    out.sentence = who + " wants to publish a post on your Instagram. This one goes public.";
    facts.add("Post", "container");
    out.hasMore = true;
  } else if (operation == "credential.use") {
    // A request that names no credential is still told in one sentence.
    const auto credential = value("credential");
    out.sentence =
        credential ? who + " wants to use your " + *credential + " key." : who + " wants to use one of your keys.";
    // A count stands in for a comparison field by field: three fields leave hasMore false, four
    // set it.
    out.hasMore = request.fields.size() > 3;
  } else if (operation == "vellacort.test") {
    out.sentence = "A test from your computer. Approving does nothing.";
  } else if (operation == kit::SignIn::operation) {
    const auto ask = SignInAsk::of(request);
    // When the ask cannot be read the sentence says "a site", while the "Site" fact still shows
    // the field if it has a value.
    out.sentence = who + " wants you to sign in to " + (ask ? ask->host : std::string("a site")) + " on this phone.";
    facts.add("Site", "site");
    facts.add("Saved as", "secret");
  } else if (operation == "tripwire.replace") {
    out.sentence = "Replace the profile of how you write, fitted " + value("fitted").value_or("just now") + " on " +
                   value("messages").value_or("?") + " messages.";
    facts.add("Fingerprint", "fingerprint");
    out.hasMore = true;
  } else if (operation == "money.move") {
    out.sentence = "Move " + value("amount_minor").value_or("") + " " + value("currency").value_or("") + " to " +
                   value("payee").value_or("someone") + ".";
    facts.add("Reference", "reference");
  } else {
    out.sentence = who + " asks for permission: " + operation + ".";
    // "Why" is already first; every other field follows in display order,
    // empty values included.
    for (const auto& field : request.fields) {
      if (field.label != "Why") {
        // hasMore stays false in this branch, since the facts already carry the field list.
        facts.put(field.label, field.value);
      }
    }
  }
  out.facts = facts.take();
  return out;
}

}  // namespace vellacort::phone
