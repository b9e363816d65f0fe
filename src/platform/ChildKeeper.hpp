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
// A keeper that ends while the program runs (killed on its own) is noticed
// at once by a thread of the program's that watches its end of the link:
// a new keeper is started and every tied child still there is handed over
// again. A new keeper is the program's own file run afresh as a keeper
// (kKeeperSwitch), when the program's main lets it be (`runIfAsked`);
// otherwise it is a fork of the program as it is then.
//
// One keeper per process; every call is safe from any thread, and the
// keeper's own side calls nothing but system calls.
#include <sys/types.h>

#include <chrono>

namespace vellacort::platform::ChildKeeper {

// kGrace is how long a child asked to end has before it is killed.
inline constexpr std::chrono::milliseconds kGrace{5000};
// kMostChildren bounds the children the keeper holds at once; a child
// handed over beyond it is left to its parent-death signal alone.
inline constexpr int kMostChildren = 32;
// kKeeperSwitch is the one argument with which the program's file runs as
// a new keeper, its link to the program as descriptor 3.
inline constexpr const char* kKeeperSwitch = "--vellacort-keeper";

// start forks the keeper, once; call it early in main, while the process is
// small (the keeper keeps a copy of what the process had written then).
// `runsAfresh` says main calls runIfAsked first, so a keeper started anew
// later runs the program's file afresh instead of copying the grown
// program. False when it could not be started; tied children then have
// their parent-death signal alone.
bool start(bool runsAfresh = false);

// runIfAsked, called first in main, runs the keeper and never returns when
// the program was started as one (its arguments are exactly kKeeperSwitch
// and its descriptor 3 a link); otherwise it returns at once.
void runIfAsked(int argc, char** argv);

// keep hands the keeper `pid`, a child of this process not yet reaped.
// Nothing happens when no keeper runs.
void keep(pid_t pid);

}  // namespace vellacort::platform::ChildKeeper
