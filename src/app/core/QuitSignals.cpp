/*
 * Carries a signal from its handler to the event loop through a pipe held in file-level variables,
 * since a handler gets no object. The constructor opens the pipe before installing the handlers,
 * and the destructor undoes this in reverse.
 */
#include "app/core/QuitSignals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vellacort::app {
namespace {

constexpr std::array<int, 3> kQuitting{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 when none is installed.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

void onSignal(int) {
  // The interrupted code may be about to read errno, so a failed write must not change it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  std::array<int, 2> ends{};
  // Non-blocking ends keep a full pipe from stalling the handler, and let the drain loop below
  // stop once the pipe is empty.
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  readEnd = ends[0];
  writeEnd = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char drained[64];
    while (::read(readEnd, drained, sizeof(drained)) > 0) {
    }
    emit received();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kQuitting) {
    ::sigaction(signal, &action, nullptr);
  }
}

QuitSignals::~QuitSignals() {
  if (readEnd < 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : kQuitting) {
    ::sigaction(signal, &action, nullptr);
  }
  notifier_.reset();
  ::close(readEnd);
  ::close(writeEnd);
  readEnd = -1;
  writeEnd = -1;
}

}  // namespace vellacort::app
