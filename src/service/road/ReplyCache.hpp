#pragma once
// ReplyCache keeps the sealed replies the cloud road has already sent, by
// the sealed box of the call they answer (OpenedCalls::boxOf), so that a
// call record met again (the phone wrote it again, or the change feed
// delivered it twice) gets the same reply back instead of being carried
// out a second time: an approval or a denial runs once. A repeat is
// answered, never refused, since redelivery is the cloud's own habit.
//
// It is bounded: past `capacity` calls the one stored first is forgotten;
// a call repeated after that many others finds no reply here, and the
// memory of opened calls refuses it. Replacing the reply of a call already
// held keeps its place in the order.
//
// The cloud road owns one; one mutex guards it, so the loop and anything
// reading it may call at once.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/Sha.hpp"

namespace vellacort::service {

class ReplyCache {
 public:
  static constexpr std::size_t kCapacity = 256;  // replies kept

  explicit ReplyCache(std::size_t capacity = kCapacity);
  ReplyCache(const ReplyCache&) = delete;
  ReplyCache& operator=(const ReplyCache&) = delete;

  // find is the reply body stored for the call `box`, or nothing.
  std::optional<std::string> find(const crypto::Digest& box) const;

  // remember stores `body` for the call `box`, then forgets the oldest
  // calls while more than the capacity are held.
  void remember(const crypto::Digest& box, std::string body);

  // size is how many calls' replies are held.
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;                       // guards everything below
  std::map<crypto::Digest, std::string> replies_;  // a call's box to its reply envelope's JSON text
  std::deque<crypto::Digest> order_;               // the keys of replies_, in the order first stored
};

}  // namespace vellacort::service
