#pragma once
// SignerPolicy is the key-access policy of the phone's approval keys where
// a phone keeps them in secure hardware: a key may sign only for the person
// whose face is enrolled now, and only through that check. On Linux there
// is no such hardware and no face check, so nothing here builds the
// platform's access-control object; the policy's values are kept so the
// phone app and its tests name them in one place.
#include <cstdint>

namespace vellacort::phone::SignerPolicy {

// flags are the access-control flags of the approval keys: private-key
// usage (bit 30) together with biometry of the current enrolment set
// (bit 3), so a change of the enrolled faces destroys the keys.
inline constexpr std::uint32_t flags = 0x40000008;

// isBiometricOnly: no passcode stands in for the face check.
inline constexpr bool isBiometricOnly = true;

}  // namespace vellacort::phone::SignerPolicy
