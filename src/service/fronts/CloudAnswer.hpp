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
// A call found sound and in time is claimed before it is carried out
// (kit/Cloud.hpp): `claim`, which the road gives, puts the claim and reads
// the call's record again. A call whose record is gone by then was
// withdrawn by its phone, which will say it was not carried out: it is
// refused as withdrawn. A claim that fails goes up from `answer`, which
// then has opened and carried out nothing, so the call can be met again.
//
// A call found more than ten seconds past the end of its phone's wait
// was given up on and withdrawn by the phone: it is refused as late, never
// carried out. The phone's clock may differ from this computer's by any
// amount, so its times ("put_at" and "answer_by", sealed with the call)
// are compared with each other and with this computer's only through the
// difference between the two clocks as the promptest of the phone's last
// kPromptCalls calls showed it: a call is late when it was found more than
// its wait and ten seconds later than that one was. A phone's first call
// of a run is never late, and one whose clock is set back is found late
// until the calls that showed the old difference have passed.
//
// Refusals go to the journal as "cloud-refused" with "why" binding, seal,
// device, repeated, full, late or withdrawn; each answered call as "cloud" with the call,
// the device and the status. Only the cloud loop calls `answer`, one call
// at a time; the reply cache and the memory guard themselves, and no lock
// is held across the registry, a route or the journal.
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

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

  // Taken is what claiming a call found: claimed, to be carried out; its
  // record gone, withdrawn by its phone; or dropped, when the claim can
  // never be put (the road says why), and the call gets no answer.
  enum class Taken { claimed, withdrawn, dropped };
  // Claim takes up the call of the id given; what it throws goes up.
  using Claim = std::function<Taken(const std::string& callID)>;

  // answer gives the reply record for `call`, or nothing when the call is
  // refused or cannot be answered. It throws only what `claim` throws, and
  // writes at most one journal line.
  std::optional<kit::CloudRecord> answer(const kit::CloudRecord& call, const Claim& claim);

 private:
  Service& service_;
  OpenedCalls& opened_;
  Routes routes_;
  ReplyCache replies_;  // a call's sealed box to the reply envelope's JSON text
  // reply is answer's work; a failed claim is left in `unclaimed`.
  std::optional<kit::CloudRecord> reply(const kit::CloudRecord& call, const Claim& claim,
                                        std::exception_ptr& unclaimed);
  // late tells whether the call of `device` put at `putAt` with a wait
  // ending at `answerBy` (the phone's clock) is found past that wait, and
  // keeps how long after its putting this one was found.
  bool late(const std::string& device, double putAt, double answerBy);
  // The calls of each phone that are looked at: how long after its putting
  // (the clocks' difference included) each of the last kPromptCalls was found.
  static constexpr std::size_t kPromptCalls = 8;
  std::map<std::string, std::deque<double>> found_;
};

}  // namespace vellacort::service
