/*
 * Keeps one task on one reused timer: the earlier connection is dropped before the new one, so two
 * tasks never run together.
 */
#include "app/core/QtRepeater.hpp"

#include <utility>

namespace vellacort::app {

void QtRepeater::every(std::chrono::seconds interval, std::function<void()> task) {
  timer_.stop();
  QObject::disconnect(&timer_, &QTimer::timeout, nullptr, nullptr);
  QObject::connect(&timer_, &QTimer::timeout, [task = std::move(task)] { task(); });
  timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
}

}  // namespace vellacort::app
