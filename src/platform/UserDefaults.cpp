/*
 * Defining the destructor out of line gives the abstract class's vtable one home.
 */
#include "platform/UserDefaults.hpp"

namespace vellacort::platform {

UserDefaults::~UserDefaults() = default;

}  // namespace vellacort::platform
