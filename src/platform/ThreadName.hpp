#pragma once
// ThreadName names the service's threads as the tools that list a
// process's threads show them (top -H, gdb, /proc/<pid>/task/*/comm), so
// the socket's, the LAN listener's and the cloud watcher's threads can be
// told apart. Linux keeps at most 15 bytes of a thread's name and refuses
// a longer one outright, which would leave the thread with the process's
// name; so a name is fitted first: "vellacort." at its start becomes
// "vc.", and what is still too long is cut to 15 bytes.
// Callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace vellacort::platform::ThreadName {

// kMaxBytes is the longest name Linux keeps for a thread.
inline constexpr std::size_t kMaxBytes = 15;

// fit is `name` as a thread can carry it: "vellacort." at its start
// shortened to "vc.", then cut to kMaxBytes bytes.
std::string fit(std::string_view name);

// set names the calling thread `name`, fitted. A name the system refuses
// leaves the thread's name as it was; naming never fails the caller.
void set(std::string_view name);

// set names `thread`, which must be running, `name`, fitted, from the
// thread that started it, so the name shows before the thread runs.
void set(std::thread& thread, std::string_view name);

}  // namespace vellacort::platform::ThreadName
