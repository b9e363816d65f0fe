#pragma once
// CloudHook is what the service asks of its road through the person's
// cloud, without knowing the road itself: leave a new request or a nudge
// for the phones away from home, wake the road when the paired phones
// change, and tell whether it is connected and how it stands for the
// status. The runtime builds the road (a front) only when the cloud road
// is enabled and gives the service a weak hold on it; without one, the
// service leaves nothing and reports the configuration instead.
// Implementations are called from any thread and return at once: what
// they write to the cloud, they write in the background.
#include <nlohmann/json.hpp>

#include "service/core/Nudges.hpp"
#include "service/core/Store.hpp"

namespace vellacort::service {

class CloudHook {
 public:
  virtual ~CloudHook();

  // notify leaves a notice of `request` for every paired phone with a
  // cloud key; it reports no failure.
  virtual void notify(const StoredRequest& request) = 0;
  // nudge leaves `nudge` for every paired phone with a cloud key; it
  // reports no failure.
  virtual void nudge(const Nudge& nudge) = 0;
  // devicesChanged says a phone was paired or recovered, or gave a new
  // cloud key, so the road looks at the cloud again soon.
  virtual void devicesChanged() = 0;
  // isConnected tells whether the road's last look at the cloud worked.
  virtual bool isConnected() const = 0;
  // state is the status's "cloud" object: "enabled", "connected",
  // "container" and "error".
  virtual nlohmann::json state() const = 0;
};

}  // namespace vellacort::service
