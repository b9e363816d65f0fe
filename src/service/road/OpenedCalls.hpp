#pragma once
// OpenedCalls remembers, for the run, which sealed calls the Mac has
// already opened, so that a call recorded off the network and sent again
// is refused instead of carried out twice. A phone seals every call
// afresh, and each sealing draws a new encapsulated key, so no honest call
// repeats one; the key's text is what is remembered (as its SHA-256, so a
// remembered call costs 32 bytes whatever its size).
//
// It is bounded: past `capacity` calls the oldest is forgotten, so memory
// stays fixed however long the service runs. Only calls from a paired
// phone are recorded (the sealed route records after the phone is found),
// so a stranger cannot push the calls worth remembering out.
//
// The sealed route owns one for the run; one mutex guards it, and it is
// safe to call from every connection thread at once.
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>

#include "crypto/Sha.hpp"

namespace vellacort::service {

class OpenedCalls {
 public:
  static constexpr std::size_t kCapacity = 4096;  // calls remembered; a phone makes a few a minute

  // The sentence a repeated call is refused with.
  static constexpr const char* kRepeated =
      "that sealed call was opened here before — a phone seals every call afresh, so a repeat is refused";

  explicit OpenedCalls(std::size_t capacity = kCapacity);
  OpenedCalls(const OpenedCalls&) = delete;
  OpenedCalls& operator=(const OpenedCalls&) = delete;

  // first records the call whose encapsulated key is `encapsulation` and
  // tells whether it is new this run: false means it was opened before and
  // is still remembered. Checking and recording are one step, so two
  // copies of a call arriving at once cannot both be first.
  bool first(std::string_view encapsulation);

  // size is how many calls are remembered.
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;          // guards everything below
  std::set<crypto::Digest> seen_;     // the remembered calls
  std::deque<crypto::Digest> order_;  // the same, oldest first
};

}  // namespace vellacort::service
