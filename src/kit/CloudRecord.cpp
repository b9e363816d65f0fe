/*
 * Fills a record either from typed words, with a default lifetime, or from text taken as it
 * stands.
 */
#include "kit/CloudRecord.hpp"

#include <utility>

namespace vellacort::kit {

// Only a missing expiry gets the default: `at` 1000 without one gives 1000 + Cloud::retentionMs,
// while a given 0 stays 0.
CloudRecord::CloudRecord(std::string name, std::string pair, Cloud::Side to, Cloud::Kind kind, std::string body,
                         double at, std::optional<double> expires)
    : name(std::move(name)),
      pair(std::move(pair)),
      to(Cloud::toString(to)),
      kind(Cloud::toString(kind)),
      body(std::move(body)),
      at(at),
      expires(expires.value_or(at + Cloud::retentionMs)) {}

CloudRecord::CloudRecord(std::string name, std::string pair, std::string to, std::string kind, std::string body,
                         double at, double expires)
    : name(std::move(name)),
      pair(std::move(pair)),
      to(std::move(to)),
      kind(std::move(kind)),
      body(std::move(body)),
      at(at),
      expires(expires) {}

}  // namespace vellacort::kit
