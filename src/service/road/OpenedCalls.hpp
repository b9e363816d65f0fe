#pragma once
// OpenedCalls remembers which sealed calls the computer has opened in this run,
// on either road, so that a call recorded and sent again (on the network,
// into the cloud zone, or from one into the other) is refused instead of
// carried out twice. A phone seals every call afresh, and each sealing
// draws a new encapsulated key, so no honest call repeats a box; a call is
// remembered by the SHA-256 of its sealed envelope (kind, id, encapsulated
// key and ciphertext), 32 bytes whatever its size.
//
// A box carries no time of its own: it opens for as long as the run's cloud
// key lives, which is the whole run. So nothing is forgotten while the run
// lasts; instead the memory is bounded by count, and once `capacity` calls
// are remembered every new one is refused (`full`) until the service
// restarts with a new key, which no box sealed before can open. Only calls
// from a paired phone are recorded (each road records after the phone is
// found), so a stranger cannot fill it, and a phone making a call every few
// seconds for weeks stays well under the capacity.
//
// The runtime owns one for both roads; one mutex guards it, and it is safe
// to call from every connection thread and the cloud loop at once.
#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

#include "crypto/Sha.hpp"
#include "kit/CloudEnvelope.hpp"

namespace vellacort::service {

class OpenedCalls {
 public:
  // kCapacity calls are remembered in a run: 32 MiB at most.
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  // The sentences a repeated call, and a call past the capacity, are refused with.
  static constexpr const char* kRepeated =
      "that sealed call was opened here before — a phone seals every call afresh, so a repeat is refused";
  static constexpr const char* kFull =
      "this computer has opened as many sealed calls as it can remember since its service started; restart the service";

  enum class Seen {
    first,     // new this run, and now remembered
    repeated,  // opened before in this run
    full,      // new, but the memory is full: refused, and not remembered
  };

  explicit OpenedCalls(std::size_t capacity = kCapacity);
  OpenedCalls(const OpenedCalls&) = delete;
  OpenedCalls& operator=(const OpenedCalls&) = delete;

  // boxOf is what a call is remembered by: the SHA-256 of its envelope's
  // kind, id, encapsulated key and box, each preceded by its length.
  static crypto::Digest boxOf(const kit::CloudEnvelope& envelope);

  // first records the call `box` and tells whether it is new this run.
  // Checking and recording are one step, so two copies of a call arriving
  // at once, on one road or on both, cannot both be first.
  Seen first(const crypto::Digest& box);

  // opened tells whether `box` was recorded, without recording it.
  bool opened(const crypto::Digest& box) const;

  // size is how many calls are remembered.
  std::size_t size() const;

 private:
  // kRecent is how many calls are kept apart from the sorted ones before
  // they are merged in, so that a new call costs no shifting of them all.
  static constexpr std::size_t kRecent = 1024;

  bool knownLocked(const crypto::Digest& box) const;

  const std::size_t capacity_;
  mutable std::mutex mutex_;            // guards everything below
  std::vector<crypto::Digest> sorted_;  // the remembered calls, but the recent ones, in order
  std::set<crypto::Digest> recent_;     // the calls remembered since the last merge
};

}  // namespace vellacort::service
