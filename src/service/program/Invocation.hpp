#pragma once
// Invocation is what one run of vellacort-service was asked to do: the home,
// the arguments and the verb, which main sets once before any command runs.
// Program builds it and the commands read it; it lives apart from both so
// the commands need not include the program that calls them.
// A plain value.
#include <string>
#include <string_view>
#include <vector>

#include "service/base/Home.hpp"

namespace vellacort::service::Program {

// Invocation holds the values main sets before any command runs.
struct Invocation {
  Home home;
  std::vector<std::string> arguments;  // element 0 is the program's path
  std::string verb;                    // element 1, else "serve"

  // hasFlag tells whether `flag` stands anywhere among the arguments
  // (element 0 included), as the flags "--quiet", "--json" and "--client" are read.
  bool hasFlag(std::string_view flag) const;
};

}  // namespace vellacort::service::Program
