/*
 * Gives the interface's virtual destructor its one out-of-line definition.
 */
#include "service/core/CloudHook.hpp"

namespace vellacort::service {

CloudHook::~CloudHook() = default;

}  // namespace vellacort::service
