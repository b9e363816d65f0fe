/*
 * Holds the two fixed subscription sets; callers get a reference to one shared, constant list.
 */
#include "kit/CloudSubscription.hpp"

namespace vellacort::kit {

// Function-local statics give the once-only, thread-safe first build.
const std::vector<CloudSubscription>& CloudSubscription::mac() {
  static const std::vector<CloudSubscription> kMac = {
      {"vellacort-mac-call", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt},
  };
  return kMac;
}

const std::vector<CloudSubscription>& CloudSubscription::phone() {
  // Each kind has a subscription and an id of its own, so a new kind for the phone needs an entry
  // here before its records cause a push.
  static const std::vector<CloudSubscription> kPhone = {
      {"vellacort-phone-request", Cloud::Side::phone, {Cloud::Kind::notify}, std::nullopt},
      {"vellacort-phone-nudge", Cloud::Side::phone, {Cloud::Kind::nudge}, std::nullopt},
      {"vellacort-phone-reply", Cloud::Side::phone, {Cloud::Kind::reply}, std::nullopt},
  };
  return kPhone;
}

}  // namespace vellacort::kit
