#pragma once
// ChildKeeper ends a program's tied children (Command::endsWithCaller) once
// the program itself has ended, however it ended, even when a child is
// stopped. The parent-death signal a tied child gets waits on a stopped
// process, and the system continues a stopped child only when its process
// group is orphaned, which it is not when the program's parent is a
// subreaper in the same session (some launchers and sandboxes): such a
// child, and its socket, would stay stopped for good.
//
// The keeper is a small process of its own, forked before the program grows
// and then left to the system (its parent is the nearest subreaper or init,
// not the program), in a process group of its own so that a stop meant for
// the program's group does not reach it. The program hands it each tied
// child as a process descriptor, so no signal can reach a process that took
// a child's id. When the program has ended (its end of their socket closes)
// the keeper continues every child still there and asks it to end (SIGTERM,
// which its parent-death signal is too), so a stopped one stops as cleanly as
// a running one; a child still there after kGrace is killed. The keeper ends
// then, or as soon as the program ends with no child left.
//
// One keeper per process; both calls are safe from any thread, and the
// keeper's own side calls nothing but system calls.
#include <sys/types.h>

#include <chrono>

namespace vellacort::platform::ChildKeeper {

// kGrace is how long a child asked to end has before it is killed.
inline constexpr std::chrono::milliseconds kGrace{5000};
// kMostChildren bounds the children the keeper holds at once; a child
// handed over beyond it is left to its parent-death signal alone.
inline constexpr int kMostChildren = 32;

// start forks the keeper, once; call it early in main, while the process is
// small (the keeper keeps a copy of what the process had written then).
// False when it could not be started; tied children then have their
// parent-death signal alone.
bool start();

// keep hands the keeper `pid`, a child of this process not yet reaped.
// Nothing happens when no keeper runs.
void keep(pid_t pid);

}  // namespace vellacort::platform::ChildKeeper
