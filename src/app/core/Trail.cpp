/*
 * Moves an index over a list of visited spots; visit cuts the list just past that index before
 * appending, so a new spot always ends it.
 */
#include "app/core/Trail.hpp"

namespace vellacort::app {

bool Trail::visit(const Spot& spot) {
  if (here() == spot) {
    return false;
  }
  spots_.resize(step_ + 1);
  spots_.push_back(spot);
  step_ = spots_.size() - 1;
  return true;
}

bool Trail::back() {
  if (step_ == 0) {
    return false;
  }
  --step_;
  return true;
}

bool Trail::forward() {
  if (!canGoForward()) {
    return false;
  }
  ++step_;
  return true;
}

}  // namespace vellacort::app
