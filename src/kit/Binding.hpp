#pragma once
// Binding holds the version text that opens the approval binding, the text
// a phone signs when it approves a request. The lines that follow it are
// built with the request they bind; both sides start them with this one.
#include <string_view>

namespace vellacort::kit::Binding {

// version is the first line of every approval binding.
inline constexpr std::string_view version = "vellacort-v1";

}  // namespace vellacort::kit::Binding
