#pragma once
// CloudAnswer turns one call record a phone left in the cloud zone into the
// reply record to put. It checks that the record and its sealed envelope
// belong together, opens the envelope with this run's cloud key, finds the
// paired phone from the device id and secret inside, takes a new reply key
// the phone offers, dispatches the call to the route table as the road
// "cloud", and seals the route's answer to the phone.
//
// A call met again (the phone wrote it again, or the change feed delivered
// it twice) gets the reply already sealed for it, without being opened or
// carried out again, so an approval or a denial runs once. Unlike the LAN's
// sealed route, a repeat is never refused: redelivery is the cloud's habit.
//
// Refusals go to the journal as "cloud-refused" with "why" binding, seal or
// device; each answered call as "cloud" with the call, the device and the
// status. Only the cloud loop calls `answer`, one call at a time; the reply
// cache guards itself, and no lock is held across the registry, a route or
// the journal.
#include <optional>

#include "kit/CloudRecord.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/ReplyCache.hpp"

namespace vellacort::service {

class Service;

class CloudAnswer {
 public:
  // CloudAnswer keeps the service, which must outlive it, and makes its own
  // route table and reply cache.
  explicit CloudAnswer(Service& service);
  CloudAnswer(const CloudAnswer&) = delete;
  CloudAnswer& operator=(const CloudAnswer&) = delete;

  // answer gives the reply record for `call`, or nothing when the call is
  // refused or cannot be answered. It never throws and writes at most one
  // journal line.
  std::optional<kit::CloudRecord> answer(const kit::CloudRecord& call);

 private:
  Service& service_;
  Routes routes_;
  ReplyCache replies_;  // call id to the reply envelope's JSON text
};

}  // namespace vellacort::service
