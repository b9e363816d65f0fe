/*
 * Gives Notifier's virtual destructor its one definition, out of line.
 */
#include "app/core/Notifier.hpp"

namespace vellacort::app {

Notifier::~Notifier() = default;

}  // namespace vellacort::app
