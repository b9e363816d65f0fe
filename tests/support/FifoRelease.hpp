#pragma once
// FifoRelease waits for a call that must never wait on a fifo: when it has
// not finished within a generous bound, the test fails and the fifo's
// writing end is opened again and again until the call returns, so a
// regression fails the test instead of hanging it.
//
//   auto done = std::async(std::launch::async, [&] { return load(); });
//   const auto outcome = testing::releasingFifo(done, fifo);
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace vellacort::testing {

template <class T>
T releasingFifo(std::future<T>& done, const std::filesystem::path& fifo) {
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waits on the fifo " << fifo;
    // A writer that comes and goes before the reader waits leaves it
    // waiting, so one is opened as long as the call has not returned.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ::close(writer);
      }
    }
  }
  return done.get();
}

}  // namespace vellacort::testing
