/*
 * Splits a failure in two: its own text goes to the journal, and the caller gets the fixed
 * kSentence even when the journaling throws.
 */
#include "service/base/Unanswered.hpp"

#include <string>

namespace vellacort::service::Unanswered {

nlohmann::json fields(std::string_view front, const std::exception_ptr& failure) {
  std::string why = "an error of no known kind";
  try {
    // Rethrowing a null exception_ptr is undefined behaviour, so an empty failure keeps the
    // default text.
    if (failure) {
      std::rethrow_exception(failure);
    }
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
  }
  return {{"front", front}, {"why", why}};
}

const char* note(Journal& journal, std::string_view front, const std::exception_ptr& failure) noexcept {
  try {
    journal.write(kEvent, fields(front, failure));
  } catch (...) {
    // Out of memory while noting it: the peer is still answered.
  }
  return kSentence;
}

}  // namespace vellacort::service::Unanswered
