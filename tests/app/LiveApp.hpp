#pragma once
// What the real-window tests read of a desk's app and the service it
// supervises: its trace and what its home page says, its children and
// whether they serve, ended or were reaped, the journal's last word.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"

namespace vellacort::app::live {

// traceOf is the lines of the trace at `traced` that hold one of `words`,
// for a failing test's message.
inline std::string traceOf(const std::string& traced, std::initializer_list<std::string_view> words) {
  std::ifstream in(traced);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (std::any_of(words.begin(), words.end(),
                    [&](std::string_view word) { return line.find(word) != std::string::npos; })) {
      kept += line + "\n";
    }
  }
  return kept;
}

// processEnded is true once the process `pid` is gone or has ended and
// waits to be reaped.
inline bool processEnded(const std::string& pid) {
  const std::string text = testing::procText("/proc/" + pid + "/stat");
  const auto name = text.rfind(')');
  return text.empty() || (name != std::string::npos && text.size() > name + 2 && text[name + 2] == 'Z');
}

// lastEvent is the last event the journal at `home` holds, without its
// time, or empty when it holds none.
inline std::string lastEvent(const std::string& home) {
  std::ifstream in(home + "/journal.log");
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 20) {
      last = line.substr(20);
    }
  }
  return last;
}

// serves is true when the process `pid` runs the service's "serve" (the
// app's first child runs "init" and ends).
inline bool serves(const std::string& pid) {
  const std::string arguments = testing::procText("/proc/" + pid + "/cmdline");
  return arguments.find(std::string("\0serve\0", 7)) != std::string::npos;
}

// serviceOf waits for the app to start its service and for that service
// to answer on its socket, and gives the service's process id.
inline std::string serviceOf(pid_t app, LiveDesk& desk) {
  std::vector<std::string> children;
  EXPECT_TRUE(until(
      [&] {
        children = testing::childrenOf(app);
        std::erase_if(children, [](const std::string& child) { return !serves(child); });
        return !children.empty();
      },
      kServiceLimit))
      << "the app started no service";
  EXPECT_TRUE(until(
      [&] {
        try {
          service::Admin(desk.home + "/vellacort.sock", std::nullopt, "admin").call({{"op", "ping"}});
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      kServiceLimit))
      << "the app's service does not answer";
  return children.empty() ? std::string() : children.front();
}

inline std::string serviceOf(e2e::Child& app, LiveDesk& desk) { return serviceOf(app.pid(), desk); }

// homePage is what the home page of the app the desk traced last says, as
// its trace last told it: the headline, and under a service that is not
// running what its button offers ("The service is not answering [Start
// it]"); empty before it has said anything.
inline std::string homePage(const LiveDesk& desk) {
  std::ifstream in(desk.traced);
  in.seekg(static_cast<std::streamoff>(desk.traceFrom));
  constexpr std::string_view kSaid = "vellacort-app: home page: ";
  std::string page;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kSaid)) {
      page = line.substr(kSaid.size());
    }
  }
  return page;
}

// pageSays waits until the traced app's home page says `page`, or its
// start when `whole` is false; false once `limit` has passed.
inline bool pageSays(const LiveDesk& desk, std::string_view page, std::chrono::milliseconds limit = kServiceLimit,
                     bool whole = true) {
  return until(
      [&] {
        const std::string now = homePage(desk);
        return whole ? now == page : now.starts_with(page);
      },
      limit);
}

// kAnswering is the home page of a service that answers, with a phone
// paired and nothing waiting for it.
inline constexpr std::string_view kAnswering = "Nothing to approve";

// tracedLines counts the lines of the traced app's trace that hold `text`.
inline std::size_t tracedLines(const LiveDesk& desk, std::string_view text) {
  std::ifstream in(desk.traced);
  in.seekg(static_cast<std::streamoff>(desk.traceFrom));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// pressUnderHeadline presses the button the home page of the window at
// `window` draws between rows `from` and `to` (found by its own colour)
// until `took` says the app acted on a press: the page may still be
// drawing the state the test saw in the trace, its button elsewhere, when
// first looked at. Gives the picture of the first press; nothing when no
// press took within the limit. Only the page's word (pageSays) tells what
// the button offers, and the test sees it first.
template <typename Took>
inline std::optional<QImage> pressUnderHeadline(XScreen& screen, const QRect& window, int from, int to, Took took) {
  std::optional<QImage> first;
  const bool done = until(
      [&] {
        const QImage shot = settled(screen);
        const auto rows = buttonRows(shot, window.left() + 245, from, to);
        if (!rows) {
          return false;
        }
        if (!first) {
          first = shot;
        }
        screen.click(window.left() + 275, (rows->first + rows->second) / 2);
        return until(took, kKeyboardLimit);
      },
      kServiceLimit);
  return done ? first : std::nullopt;
}

// reaped is true once the process `pid` is gone altogether: no zombie of
// it waits on its parent.
inline bool reaped(const std::string& pid) { return !exists("/proc/" + pid); }

// heard waits until a line the traced app wrote to `traced` holds `text`
// and gives it, or nothing once `limit` has passed.
inline std::optional<std::string> heard(const std::string& traced, const std::string& text,
                                        std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  until(
      [&] {
        std::ifstream in(traced);
        for (std::string line; std::getline(in, line);) {
          if (line.find(text) != std::string::npos) {
            found = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

}  // namespace vellacort::app::live
