/*
 * Gates a request by admin flag or matching process.
 */
#include "service/core/Asker.hpp"

namespace vellacort::service {

bool Asker::mayReach(const StoredRequest& request) const {
  if (admin) {
    return true;
  }
  // Both must be known: two empty optionals would compare equal.
  return process && request.agentProcess && *process == *request.agentProcess;
}

}  // namespace vellacort::service
