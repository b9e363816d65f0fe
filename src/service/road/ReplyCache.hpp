#pragma once
// ReplyCache keeps the sealed replies the cloud road has already sent, by
// call id, so that a call record met again (the phone wrote it again, or
// the change feed delivered it twice) gets the same reply back instead of
// being carried out a second time: an approval or a denial runs once. A
// repeat is answered, never refused, since redelivery is the cloud's own
// habit and not a replay by a stranger.
//
// It is bounded: past `capacity` ids the one stored first is forgotten, so
// a call repeated after that many others is answered anew. Replacing the
// reply of an id already held keeps its place in the order.
//
// The cloud road owns one; one mutex guards it, so the loop and anything
// reading it may call at once.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vellacort::service {

class ReplyCache {
 public:
  static constexpr std::size_t kCapacity = 256;  // ids remembered

  explicit ReplyCache(std::size_t capacity = kCapacity);
  ReplyCache(const ReplyCache&) = delete;
  ReplyCache& operator=(const ReplyCache&) = delete;

  // find is the reply body stored for `callID`, or nothing.
  std::optional<std::string> find(const std::string& callID) const;

  // remember stores `body` under `callID`, then forgets the oldest ids
  // while more than the capacity are held.
  void remember(const std::string& callID, std::string body);

  // size is how many ids are held.
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;                    // guards everything below
  std::map<std::string, std::string> replies_;  // call id to its reply envelope's JSON text
  std::deque<std::string> order_;               // the ids of replies_, in the order first stored
};

}  // namespace vellacort::service
