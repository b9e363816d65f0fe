#pragma once
// Notifier is how the updater announces a release to the person: a desktop
// notification with buttons, whose answer comes back later as the button
// the person pressed. The real one is DesktopNotifier (freedesktop
// notifications over D-Bus); tests put a scripted one in its place. Used on
// the main thread only; answers arrive there too.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vellacort::app {

// Notice is one notification: its identifier (the answer names it), what it
// says, its category and its buttons as (action identifier, label) pairs.
struct Notice {
  std::string identifier;
  std::string title;
  std::string body;
  std::string category;
  std::vector<std::pair<std::string, std::string>> actions;

  bool operator==(const Notice&) const = default;
};

class Notifier {
 public:
  // Done takes whether the step worked.
  using Done = std::function<void(bool)>;
  // Responder takes the identifier of the notice the person acted on and
  // the action's identifier; an empty action is the notice itself clicked.
  using Responder = std::function<void(const std::string& identifier, const std::string& action)>;

  virtual ~Notifier();

  // authorise asks whether notifications can be shown at all and calls
  // `done` with the answer; false (no notification server, no bus, declined)
  // means nothing will be shown.
  virtual void authorise(Done done) = 0;

  // post shows `notice` at once and calls `done` with whether it was taken.
  virtual void post(const Notice& notice, Done done) = 0;

  // setResponder names who hears the person's answers; an empty one stops
  // them.
  virtual void setResponder(Responder responder) = 0;
};

}  // namespace vellacort::app
