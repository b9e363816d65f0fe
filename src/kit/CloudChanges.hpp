#pragma once
// CloudChanges is what one change fetch of a cloud store reports: the
// records created or changed since that store's previous fetch, in the
// order the store met them, and the names of the records deleted since then,
// in the order of deletion. A name can be in both lists when its record was
// deleted and written again in between. `more` says that the store left
// further changes for its next fetch, so that no fetch holds more than a
// bounded amount.
// A plain value; safe to share between threads.
#include <string>
#include <vector>

#include "kit/CloudRecord.hpp"

namespace vellacort::kit {

struct CloudChanges {
  std::vector<CloudRecord> changed;
  std::vector<std::string> deleted;
  bool more = false;

  bool operator==(const CloudChanges&) const = default;
};

}  // namespace vellacort::kit
