/*
 * Defines the interface's virtual destructor out of line, anchoring its vtable here.
 */
#include "app/core/ReleaseFetcher.hpp"

namespace vellacort::app {

ReleaseFetcher::~ReleaseFetcher() = default;

}  // namespace vellacort::app
