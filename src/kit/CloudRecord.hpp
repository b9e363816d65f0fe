#pragma once
// CloudRecord is one record in the shared cloud zone: a sealed envelope or
// the computer's card, addressed to a side, under a name unique in the zone. The
// service's cloud loop and the phone's cloud client build the records they
// write with the typed constructor; stores hand back what they read with the
// plain one, which keeps whatever text "to" and "kind" carry, also text that
// is no Cloud::Side or Cloud::Kind word.
// A plain value; safe to share between threads.
#include <optional>
#include <string>

#include "kit/Cloud.hpp"

namespace vellacort::kit {

struct CloudRecord {
  std::string name;      // unique in the zone; a put under an existing name replaces that record whole
  std::string pair;      // the computer the record belongs to: the fingerprint of its P-256 signing key
  std::string to;        // a Cloud::Side word
  std::string kind;      // a Cloud::Kind word
  std::string body;      // a sealed envelope's JSON, or the card's JSON
  double at = 0.0;       // when it was written, milliseconds since 1970
  double expires = 0.0;  // when it may be swept, milliseconds since 1970

  CloudRecord() = default;
  // CloudRecord (typed) stores the words of `to` and `kind`; without
  // `expires` the record lives Cloud::retentionMs after `at`. A given
  // `expires` is kept as it is, also when it lies before `at`.
  CloudRecord(std::string name, std::string pair, Cloud::Side to, Cloud::Kind kind, std::string body, double at,
              std::optional<double> expires = std::nullopt);
  // CloudRecord (plain) stores every field unchanged.
  CloudRecord(std::string name, std::string pair, std::string to, std::string kind, std::string body, double at,
              double expires);

  bool operator==(const CloudRecord&) const = default;
};

}  // namespace vellacort::kit
