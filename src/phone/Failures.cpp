/*
 * Maps an exception to the sentence a person reads, its raw text and a cancellation flag. The
 * function of finds the concrete type by dynamic_cast and hands it to the matching wording
 * function. Errors that bring their own text pass through finish, while the others get fixed
 * sentences. Only a failed signing can come out as a cancellation.
 */
#include "phone/Failures.hpp"

#include <array>

#include "crypto/Ascii.hpp"
#include "kit/CloudError.hpp"
#include "kit/Text.hpp"
#include "phone/OAuthError.hpp"

namespace vellacort::phone::Failures {
namespace {

// cancelled tells whether a signing failure's text says the person
// cancelled it. A containment test: "-2" also matches inside a longer number.
bool cancelled(std::string_view text) {
  // The marks must be in lower case, because only the searched text is lowered: "UserCancel"
  // matches through "usercancel".
  static constexpr std::array<std::string_view, 6> kMarks = {"-128",       "-2",       "usercancel",
                                                             "usercancel", "canceled", "cancelled"};
  const std::string lower = crypto::asciiLower(text);
  for (const auto mark : kMarks) {
    if (lower.find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string finish(std::string_view text) {
  std::string out = kit::Text::sentence(text);
  // A text such as "no such phone" becomes "No such phone."; the fallback keeps the result from
  // being empty, which would look like a cancellation.
  return out.empty() ? "The daemon refused." : out;
}

std::string sentence(const RequestError& error) {
  // There is no default case, so a compiler can warn when a new Case is left unworded; the return
  // after the switch covers a value outside the enumerators.
  switch (error.which()) {
    case RequestError::Case::malformed:
      return "The daemon sent a request this app cannot read.";
    case RequestError::Case::daemon:
    case RequestError::Case::unreachable:
      return finish(error.payload());
    case RequestError::Case::notCanonical:
      return "This request was rewritten on the way here. Nothing was signed.";
    case RequestError::Case::digestMismatch:
      return "The daemon's digest is not the one these bytes hash to. Nothing was signed.";
    case RequestError::Case::notFromMyDaemon:
      return "This request is not signed by the computer this phone paired with. Nothing was signed.";
    case RequestError::Case::expired:
      return "This request has expired.";
  }
  return "Something went wrong.";
}

std::string sentence(const URLError& error) {
  switch (error.code()) {
    case URLError::secureConnectionRequired:
      return "iOS will not allow plain http to that address. Use the computer's local network address.";
    case URLError::cannotFindHost:
      return "Nothing on the network answers to that name.";
    case URLError::cannotConnectToHost:
      return "Nothing is listening there. The daemon is probably not running.";
    case URLError::timedOut:
      return "The daemon did not answer. This phone is most likely on the wrong network.";
    case URLError::networkConnectionLost:
    case URLError::notConnectedToInternet:
      return "This phone is off the network.";
    case URLError::badURL:
    case URLError::unsupportedURL:
      return "That is not an address this phone can use.";
    case URLError::cancelled:
      return "The request was cancelled.";
    // Every code not worded above ends here, so a new URLError code still gets a sentence.
    default:
      return "Could not reach the daemon.";
  }
}

Failure signing(const SignerError& error, std::string_view raw) {
  // The sentence starts empty and each branch must fill it, except the cancelled one, where empty
  // is the answer.
  Failure failure{"", std::string(raw), false};
  switch (error.which()) {
    case SignerError::Case::accessControl:
      failure.sentence = "This phone refused to make a key that only Face ID can use.";
      break;
    case SignerError::Case::create:
      failure.sentence = "Could not create a key on this phone.";
      break;
    case SignerError::Case::restore:
      failure.sentence = "Could not open this phone's key. Changing the enrolled faces destroys it \u2014 pair again.";
      break;
    case SignerError::Case::noEnclave:
      failure.sentence = "This phone has no Secure Enclave, so it cannot sign approvals.";
      break;
    case SignerError::Case::sign:
      // Only this case looks for a cancellation; a create or restore failure is told to the person
      // even if its text says "cancelled".
      if (cancelled(error.text())) {
        failure.isCancellation = true;
      } else {
        failure.sentence = "Face ID did not pass, so nothing was signed.";
      }
      break;
  }
  return failure;
}

Failure of(const std::exception& error) {
  // Taken before the type is known, so each branch keeps the error's own words whatever sentence
  // it shows.
  const std::string detail = error.what();
  if (const auto* request = dynamic_cast<const RequestError*>(&error)) {
    return {sentence(*request), detail, false};
  }
  if (const auto* signer = dynamic_cast<const SignerError*>(&error)) {
    return signing(*signer, detail);
  }
  if (const auto* url = dynamic_cast<const URLError*>(&error)) {
    return {sentence(*url), detail, false};
  }
  if (const auto* cloud = dynamic_cast<const kit::CloudError*>(&error)) {
    if (cloud->isUnavailable()) {
      return {"The cloud folder is not reachable from this phone right now. " + finish(cloud->reason()), detail, false};
    }
    return {finish(cloud->reason()), detail, false};
  }
  if (const auto* oauth = dynamic_cast<const OAuthError*>(&error)) {
    // Uses description, not text: for needsReconnect the text is only the name put into "your ...
    // connection needs reconnecting".
    return {finish(oauth->description()), detail, false};
  }
  // An exception of any other type keeps its text in the detail only, so unworded internals do not
  // reach the sentence.
  return {"Something went wrong.", detail, false};
}

}  // namespace vellacort::phone::Failures
