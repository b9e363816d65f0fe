/*
 * Builds each cloud error together with its finished sentence, so that what() only hands out
 * stored text and can stay noexcept.
 */
#include "kit/CloudError.hpp"

#include <utility>

namespace vellacort::kit {

// The sentence is built from reason_, since the parameter has been moved from by then; this relies
// on reason_ being declared before description_.
CloudError::CloudError(Case which, std::string reason)
    : case_(which),
      reason_(std::move(reason)),
      description_(which == Case::unavailable || which == Case::unmade ? "the cloud folder is unavailable: " + reason_
                                                                       : reason_) {}

CloudError CloudError::unavailable(std::string reason) { return {Case::unavailable, std::move(reason)}; }

CloudError CloudError::unmade(std::string reason) { return {Case::unmade, std::move(reason)}; }

CloudError CloudError::absent(std::string reason) { return {Case::absent, std::move(reason)}; }

CloudError CloudError::refused(std::string reason) { return {Case::refused, std::move(reason)}; }

CloudError CloudError::rejected(std::string reason) { return {Case::rejected, std::move(reason)}; }

}  // namespace vellacort::kit
