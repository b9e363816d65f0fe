#pragma once
// Characters is the former name of Graphemes, kept only while a caller
// still spells it so; it adds nothing.
#include "service/base/Graphemes.hpp"

namespace vellacort::service {
namespace Characters = Graphemes;
}  // namespace vellacort::service
