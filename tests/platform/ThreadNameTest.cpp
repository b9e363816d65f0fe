/*
 * Checks how a thread name is shortened to the fifteen bytes Linux keeps, and that the shortened
 * name really reaches the thread. A table drives the shortening alone; a second test names one
 * thread from inside and another from the thread that started it, then reads each name back
 * through pthreads.
 */
#include "platform/ThreadName.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vellacort::platform {
namespace {

std::string nameOf(pthread_t thread) {
  char name[32] = {};
  EXPECT_EQ(0, ::pthread_getname_np(thread, name, sizeof name));
  return name;
}

TEST(ThreadNameTest, FitsANameIntoWhatLinuxKeeps) {
  const struct {
    const char* why;
    std::string name;
    std::string fitted;
  } kCases[] = {
      {"a short name stays", "vc.agent", "vc.agent"},
      {"fifteen bytes stay", "vc.http.peer.ab", "vc.http.peer.ab"},
      {"the long prefix shortens", "vellacort.agents", "vc.agents"},
      {"the long prefix only at the start", "x.vellacort.a", "x.vellacort.a"},
      {"the prefix without its dot stays", "vellacortx", "vellacortx"},
      {"cut after shortening", "vellacort.cloudpush.watch", "vc.cloudpush.wa"},
      {"cut to fifteen bytes", "a-name-far-too-long", "a-name-far-too-"},
      {"empty stays empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.fitted, ThreadName::fit(c.name));
  }
}

TEST(ThreadNameTest, NamesTheCallingThreadAndAThreadFromItsStarter) {
  std::string own;
  std::thread named([&] {
    // The prefix shortens first, giving the 19 bytes "vc.agent.connection", and the cut to fifteen
    // then leaves "vc.agent.connec".
    ThreadName::set("vellacort.agent.connection");
    own = nameOf(::pthread_self());
  });
  named.join();
  EXPECT_EQ("vc.agent.connec", own);

  bool go = false;
  std::mutex mutex;
  std::condition_variable changed;
  // This thread sleeps until go is set, so it is still running when its name is set and read
  // through its handle.
  std::thread waiting([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go; });
  });
  ThreadName::set(waiting, "vc.http");
  EXPECT_EQ("vc.http", nameOf(waiting.native_handle()));
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  waiting.join();
}

}  // namespace
}  // namespace vellacort::platform
