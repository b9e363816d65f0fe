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
// carried out again, so an approval or a denial runs once: redelivery is
// the cloud's habit. The memory of opened calls is the one the LAN's sealed
// route keeps too, so a call opened on either road and met again with no
// reply kept for it (opened on the LAN, or its reply long forgotten) is
// refused.
//
// A call found more than ten seconds past the end of its phone's wait
// ("answer_by", sealed with it) was given up on and withdrawn by the phone:
// it is refused as late, never carried out.
//
// Refusals go to the journal as "cloud-refused" with "why" binding, seal,
// device, repeated, full or late; each answered call as "cloud" with the call,
// the device and the status. Only the cloud loop calls `answer`, one call
// at a time; the reply cache and the memory guard themselves, and no lock
// is held across the registry, a route or the journal.
#include <optional>

#include "kit/CloudRecord.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/OpenedCalls.hpp"
#include "service/road/ReplyCache.hpp"

namespace vellacort::service {

class Service;

class CloudAnswer {
 public:
  // CloudAnswer keeps the service and the memory of opened calls, which
  // must outlive it, and makes its own route table and reply cache.
  CloudAnswer(Service& service, OpenedCalls& opened);
  CloudAnswer(const CloudAnswer&) = delete;
  CloudAnswer& operator=(const CloudAnswer&) = delete;

  // answer gives the reply record for `call`, or nothing when the call is
  // refused or cannot be answered. It never throws and writes at most one
  // journal line.
  std::optional<kit::CloudRecord> answer(const kit::CloudRecord& call);

 private:
  Service& service_;
  OpenedCalls& opened_;
  Routes routes_;
  ReplyCache replies_;  // a call's sealed box to the reply envelope's JSON text
};

}  // namespace vellacort::service
