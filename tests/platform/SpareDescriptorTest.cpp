#include "platform/SpareDescriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vellacort::platform {
namespace {

// With every other descriptor taken, a file can still be opened inside
// lend, and the spare is held again after. Run in a child, whose limit and
// descriptors are its own.
TEST(SpareDescriptorTest, LendsItsDescriptorWhenNoneIsLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) {
      ::_exit(10);
    }
    SpareDescriptor spare;
    if (!spare.held()) {
      ::_exit(11);
    }
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    if (errno != EMFILE) {
      ::_exit(12);
    }
    // As the journal does: open, write, close.
    int opened = -1;
    spare.lend([&] {
      opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (opened >= 0) {
        ::close(opened);
      }
    });
    if (opened < 0) {
      ::_exit(13);
    }
    ::_exit(spare.held() ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace vellacort::platform
