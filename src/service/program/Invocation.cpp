/*
 * Compares whole arguments, case included, so "--quiet=1" does not count as "--quiet".
 */
#include "service/program/Invocation.hpp"

namespace vellacort::service::Program {

bool Invocation::hasFlag(std::string_view flag) const {
  for (const auto& argument : arguments) {
    if (argument == flag) {
      return true;
    }
  }
  return false;
}

}  // namespace vellacort::service::Program
