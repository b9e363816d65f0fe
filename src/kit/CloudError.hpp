#pragma once
// CloudError is what the cloud stores throw when the cloud cannot be used.
// `unavailable` means the cloud is out of reach for now (no account, no
// right to use it, an outage): the service's cloud loop then prepares its
// store again with ready() on its next pass. `refused` is a refusal that
// leaves the store's readiness alone. `rejected` is a refusal of the record
// itself, one that will not change however often it is tried: a name or a
// value the store cannot hold. `unmade` is an unavailable cloud whose zone
// is not there (never made, or set aside by a repair): ready() makes it
// again at once, so it is worth readying soon rather than after a long wait.
// `absent` is an unavailable cloud whose folder cannot be reached: not
// there at all (a drive not mounted, a folder moved away), or not
// answering (a network drive that hangs); nothing is made in its place,
// and the reason names the folder.
// what() is the sentence shown: "the cloud folder is unavailable: " and the
// reason (for unavailable and unmade), or the reason alone (for absent,
// refused and rejected).
#include <stdexcept>
#include <string>

namespace vellacort::kit {

class CloudError : public std::exception {
 public:
  enum class Case { unavailable, unmade, absent, refused, rejected };

  // unavailable, unmade, absent, refused and rejected make the cases, each with its reason.
  static CloudError unavailable(std::string reason);
  static CloudError unmade(std::string reason);
  static CloudError absent(std::string reason);
  static CloudError refused(std::string reason);
  static CloudError rejected(std::string reason);

  Case which() const { return case_; }
  // isUnavailable holds for an unmade zone and an absent folder too: the
  // store needs ready() again.
  bool isUnavailable() const { return case_ == Case::unavailable || case_ == Case::unmade || case_ == Case::absent; }
  // reason is the sentence the error carries, without the prefix.
  const std::string& reason() const { return reason_; }
  // description is the sentence shown; what() gives the same text.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  CloudError(Case which, std::string reason);

  Case case_;
  std::string reason_;
  std::string description_;
};

}  // namespace vellacort::kit
