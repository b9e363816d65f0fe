/*
 * Starts from a copy of the operation and appends each part with its own separator, so a missing
 * field leaves no stray mark behind.
 */
#include "service/core/Summary.hpp"

#include "kit/Graphemes.hpp"

namespace vellacort::service::Summary {

std::string of(std::string_view operation, const Fields& fields) {
  std::string out(operation);
  if (auto credential = fields.text("credential")) {
    out += " \u00b7 " + *credential;
  }
  if (auto reason = fields.text("reason")) {
    out += " \u2014 " + kit::Graphemes::clip(*reason, kReasonCharacters);
  }
  return out;
}

}  // namespace vellacort::service::Summary
