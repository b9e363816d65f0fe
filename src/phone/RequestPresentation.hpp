#pragma once
// RequestPresentation gives what a request's card shows above its field
// list: a one-line headline in the person's terms ("Send mail as you"), a
// subject line drawn from the few fields that say what the request is
// about, and the name of the symbol drawn beside them. Everything comes
// from the operation and the displayed field values, never from raw
// values, so the card says exactly what the field list says.
// Pure; callable from any thread.
#include <optional>
#include <string>

#include "phone/VellacortRequest.hpp"

namespace vellacort::phone::RequestPresentation {

// headline gives the request's one-line headline; an operation the phone
// does not know is shown by its name.
std::string headline(const VellacortRequest& request);

// subject gives the operation's telling field values that are not empty,
// joined by " · ", or nothing when none is.
std::optional<std::string> subject(const VellacortRequest& request);

// symbol gives the name of the system symbol image drawn for the request.
std::string symbol(const VellacortRequest& request);

}  // namespace vellacort::phone::RequestPresentation
