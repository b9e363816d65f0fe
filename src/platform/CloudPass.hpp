#pragma once
// CloudPass marks one pass of a caller over the cloud folder: the road's
// few calls between two naps. Within it a store takes what its first call
// found of the folder's own files (each of its kind, none in the way, each
// folder open to the service) as still so, where a call outside a pass
// looks again: on a drive whose every look crosses the network those looks
// were a third of a write, and a phone's call waits on two or three passes.
// A pass lasts seconds and the next one looks afresh, so a folder replaced,
// removed or closed to the service between passes is met at the next; a
// call of the pass that fails makes the next call of it look afresh too.
// What no look may be spared (the counter read before every write, the
// root looked for at every call) is looked at as ever.
//
// The pass belongs to the thread that began it: a call of that thread is
// within it, any other thread's (the road's background writes, the
// folder's watch) is not. A call that runs on another thread on the
// caller's behalf (DirCloudBounded's worker) carries the pass there with
// Carried. Passes nest; the innermost is the one under way.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vellacort::platform {

class CloudPass {
 public:
  // Memory is what the stores of a pass found sound, by root; a look that
  // outlived its caller may still hold it, so it is shared.
  class Memory {
   public:
    // holds tells whether every group of places of `root` was found sound.
    bool holds(const std::string& root, const std::vector<std::string>& groups) const;
    void remember(const std::string& root, const std::vector<std::string>& groups);
    // forget drops what was found of `root`: its next call looks afresh.
    void forget(const std::string& root);

   private:
    mutable std::mutex mutex_;                            // guards sound_
    std::map<std::string, std::set<std::string>> sound_;  // by root
  };

  // CloudPass begins a pass on this thread; it ends with the object.
  CloudPass();
  ~CloudPass();
  CloudPass(const CloudPass&) = delete;
  CloudPass& operator=(const CloudPass&) = delete;

  // current is the memory of the pass under way on this thread, or null.
  static std::shared_ptr<Memory> current();

  // Carried makes `pass` (null: none) the pass under way on this thread
  // for its life.
  class Carried {
   public:
    explicit Carried(std::shared_ptr<Memory> pass);
    ~Carried();
    Carried(const Carried&) = delete;
    Carried& operator=(const Carried&) = delete;

   private:
    std::shared_ptr<Memory> outer_;
  };

 private:
  Carried carried_;
};

}  // namespace vellacort::platform
