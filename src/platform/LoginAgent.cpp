/*
 * Gives the agent interface its one out-of-line definition.
 */
#include "platform/LoginAgent.hpp"

namespace vellacort::platform {

// The only non-pure virtual, so it anchors the vtable here.
LoginAgent::~LoginAgent() = default;

}  // namespace vellacort::platform
