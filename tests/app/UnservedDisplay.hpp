#pragma once
// UnservedDisplay is an X display name no server answers on, and none will
// while the object lives: it holds the display's lock file, naming this
// process as a running server's lock does, so neither an Xvfb another test
// starts nor any other X server takes the number meanwhile. A name picked
// only because nothing held it yet was taken by a neighbour's Xvfb, and the
// app "with no server" then drew its window on that neighbour's screen.
#include <string>

namespace vellacort::app {

class UnservedDisplay {
 public:
  // The constructor claims a number, or leaves `name` empty when it cannot
  // (the test then fails on it).
  UnservedDisplay();
  UnservedDisplay(const UnservedDisplay&) = delete;
  UnservedDisplay& operator=(const UnservedDisplay&) = delete;
  ~UnservedDisplay();

  // name is the display as DISPLAY holds it (":731"), or empty.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string lock_;
};

}  // namespace vellacort::app
