#pragma once
// QtRepeater is the Repeater of the running app: a repeating Qt timer on
// the thread that made it (the main thread), stopped when it is destroyed.
#include <QTimer>

#include "app/core/Repeater.hpp"

namespace vellacort::app {

class QtRepeater : public Repeater {
 public:
  void every(std::chrono::seconds interval, std::function<void()> task) override;

 private:
  QTimer timer_;
};

}  // namespace vellacort::app
