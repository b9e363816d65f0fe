// Feeds arbitrary bytes to the behaviour-profile check, the reader every
// stored or offered profile passes through. Beyond never crashing: every
// refusal is a sentence (a ServiceError), and a profile that passes holds
// at least one check row, every one of which re-scored, a fitted time that
// reads, and the fingerprint of exactly these bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Check.hpp"
#include "service/base/ServiceError.hpp"
#include "service/tripwire/ProfileCheck.hpp"

namespace {

using vellacort::fuzz::check;
namespace ProfileCheck = vellacort::service::ProfileCheck;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  try {
    const auto inspected = ProfileCheck::inspect(input);
    check(!inspected.profile.checks.empty());
    check(inspected.checked == inspected.profile.checks.size());
    check(ProfileCheck::fittedAt(inspected.fitted()) == inspected.fittedAt);
    check(inspected.fingerprint == ProfileCheck::digest(input));
    check(inspected.fingerprint.size() == 16);
  } catch (const vellacort::service::ServiceError&) {
  }
  return 0;
}
