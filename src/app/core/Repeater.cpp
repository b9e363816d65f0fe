/*
 * Holds the out-of-line virtual destructor, which anchors the interface's vtable here.
 */
#include "app/core/Repeater.hpp"

namespace vellacort::app {

Repeater::~Repeater() = default;

}  // namespace vellacort::app
