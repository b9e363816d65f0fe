#pragma once
// UpdateError is the updater's refusal: a check that did not read the feed,
// or a package that was not downloaded or did not pass its checks. Its
// sentence is the one the person sees (the updater's trouble, or the
// download's refused step), with no prefix.
#include <stdexcept>
#include <string>

namespace vellacort::app {

class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vellacort::app
