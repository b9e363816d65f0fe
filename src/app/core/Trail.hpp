#pragma once
// Trail is the main window's navigation history, kept as a browser keeps
// its back and forward: the spots visited in order, and the one shown.
// Visiting a spot drops the forward part; going back keeps it. It is never
// empty, and starts at home. The model owns one and publishes its changes;
// the trail itself tells only whether a move changed anything.
// A plain value.
#include <cstddef>
#include <vector>

#include "app/core/Spot.hpp"

namespace vellacort::app {

class Trail {
 public:
  const std::vector<Spot>& spots() const { return spots_; }
  // step is the index of the spot shown.
  int step() const { return static_cast<int>(step_); }
  const Spot& here() const { return spots_[step_]; }
  bool canGoForward() const { return step_ + 1 < spots_.size(); }

  // visit shows `spot` after the one shown, dropping the spots after that
  // one; false, with nothing changed, when `spot` is already shown.
  bool visit(const Spot& spot);
  // back and forward move one spot along the trail, keeping it whole;
  // false, with nothing changed, at its start and at its end.
  bool back();
  bool forward();

 private:
  std::vector<Spot> spots_{Spot{}};
  std::size_t step_ = 0;
};

}  // namespace vellacort::app
