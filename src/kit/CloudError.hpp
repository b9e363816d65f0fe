#pragma once
// CloudError is what the cloud stores throw when the cloud cannot be used.
// `unavailable` means the cloud is out of reach for now (no account, no
// right to use it, an outage): the service's cloud loop then prepares its
// store again with ready() on its next pass. `refused` is a refusal that
// leaves the store's readiness alone. `rejected` is a refusal of the record
// itself, one that will not change however often it is tried: a name or a
// value the store cannot hold. what() is the sentence shown: "the cloud
// folder is unavailable: " and the reason, or the refusal alone.
#include <stdexcept>
#include <string>

namespace vellacort::kit {

class CloudError : public std::exception {
 public:
  enum class Case { unavailable, refused, rejected };

  // unavailable, refused and rejected make the three cases, each with its reason.
  static CloudError unavailable(std::string reason);
  static CloudError refused(std::string reason);
  static CloudError rejected(std::string reason);

  Case which() const { return case_; }
  bool isUnavailable() const { return case_ == Case::unavailable; }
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
