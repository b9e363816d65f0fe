#pragma once
// CloudSubscription is a push subscription that one side registers with its
// store's ready(): the cloud pushes to that side when a record addressed to
// it, of one of the given kinds, is created. Every subscription this system
// makes is silent (no alert); the two fixed sets are mac() for the service
// and phone() for the phone, and the service's cloud loop registers both.
// A plain value; the two sets are built once, on first use, and are safe to
// read from any thread.
#include <optional>
#include <string>
#include <vector>

#include "kit/Cloud.hpp"

namespace vellacort::kit {

struct CloudSubscription {
  // Alert makes a push visible: its text and its notification category.
  struct Alert {
    std::string body;
    std::string category;
    bool operator==(const Alert&) const = default;
  };

  std::string id;                     // the subscription's identifier in the cloud
  Cloud::Side to = Cloud::Side::mac;  // fire for records addressed to this side
  std::vector<Cloud::Kind> kinds;     // fire for records of these kinds
  std::optional<Alert> alert;         // absent for a silent push

  bool operator==(const CloudSubscription&) const = default;

  // mac is the service's one subscription: "vellacort-mac-call", calls to
  // the computer.
  static const std::vector<CloudSubscription>& mac();
  // phone is the phone's three, in this order: "vellacort-phone-request"
  // (notify), "vellacort-phone-nudge" (nudge) and "vellacort-phone-reply"
  // (reply), all to the phone.
  static const std::vector<CloudSubscription>& phone();
};

}  // namespace vellacort::kit
