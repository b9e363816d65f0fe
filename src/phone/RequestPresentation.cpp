/*
 * Maps a request's operation to the headline, subject line and symbol name of its card. The three
 * functions each test the operation on their own and share no state, so a new operation has to be
 * added to each of them to be shown fully. An operation they do not list still gets a card: its
 * own name as the headline, its reason as the subject and a general symbol.
 */
#include "phone/RequestPresentation.hpp"

#include <string_view>
#include <vector>

#include "kit/SignIn.hpp"
#include "kit/Text.hpp"
#include "phone/SignInAsk.hpp"

namespace vellacort::phone::RequestPresentation {
namespace {

// subjectKeys names, per operation, the fields that say what a request is
// about, in the order they are shown.
std::vector<std::string_view> subjectKeys(std::string_view operation) {
  if (operation == "mail.send") {
    return {"to", "subject"};
  }
  if (operation == "instagram.container") {
    return {"text", "media"};
  }
  if (operation == "instagram.publish") {
    return {"container"};
  }
  if (operation == "post.publish") {
    return {"account"};
  }
  if (operation == "credential.change") {
    return {"provider", "credential"};
  }
  if (operation == "tripwire.replace") {
    return {"fitted", "messages"};
  }
  if (operation == "money.move") {
    return {"payee"};
  }
  if (operation == kit::SignIn::operation) {
    return {"secret"};
  }
  return {"reason"};
}

}  // namespace

std::string headline(const VellacortRequest& request) {
  const std::string& operation = request.operation;
  if (operation == "mail.send") {
    return "Send mail as you";
  }
  if (operation == "instagram.container") {
    return "Stage an Instagram post";
  }
  if (operation == "instagram.publish") {
    return "Publish on Instagram as you";
  }
  if (operation == "post.publish") {
    const std::string platform = request.value("platform").value_or("");
    // A missing platform and an empty one read the same, which avoids a headline with a gap in it.
    return platform.empty() ? "Publish a post as you" : "Publish on " + platform + " as you";
  }
  if (operation == "credential.change") {
    return "Change a credential";
  }
  if (operation == "tripwire.replace") {
    return "Replace your behaviour profile";
  }
  if (operation == "money.move") {
    const std::string text =
        "Move " + request.value("amount_minor").value_or("") + " " + request.value("currency").value_or("");
    // Trimming removes the blanks that missing parts leave: an amount of "500" without a currency
    // gives "Move 500", and with neither the headline is just "Move".
    return std::string(kit::Text::trimBlanks(text));
  }
  if (operation == "vellacort.test") {
    return "Test approval";
  }
  if (operation == kit::SignIn::operation) {
    const auto ask = SignInAsk::of(request);
    return ask ? "Sign in to " + ask->host : "Sign in to a site";
  }
  // "http.request" and "credential.use" also end here and show their bare names, although
  // PlainRequest has sentences for them.
  return operation;
}

std::optional<std::string> subject(const VellacortRequest& request) {
  std::vector<std::string> parts;
  for (const auto key : subjectKeys(request.operation)) {
    auto value = request.value(key);
    // Skipping empty values keeps stray separators out: a mail with a recipient and an empty
    // subject shows the recipient alone.
    if (value && !value->empty()) {
      parts.push_back(std::move(*value));
    }
  }
  // Nothing, rather than an empty text, lets the caller tell that there is no subject line to
  // draw.
  if (parts.empty()) {
    return std::nullopt;
  }
  return kit::Text::joined(parts, " \u00B7 ");
}

std::string symbol(const VellacortRequest& request) {
  const std::string& operation = request.operation;
  if (operation == "mail.send") {
    return "envelope.fill";
  }
  if (operation == "instagram.container") {
    return "photo.on.rectangle";
  }
  if (operation == "instagram.publish" || operation == "post.publish") {
    return "megaphone.fill";
  }
  if (operation == "credential.change") {
    return "key.fill";
  }
  if (operation == "tripwire.replace") {
    return "waveform.path.ecg";
  }
  if (operation == "money.move") {
    return "creditcard.fill";
  }
  if (operation == "vellacort.test") {
    return "checkmark.seal.fill";
  }
  if (operation == kit::SignIn::operation) {
    return "person.badge.key.fill";
  }
  return "sparkle";
}

}  // namespace vellacort::phone::RequestPresentation
