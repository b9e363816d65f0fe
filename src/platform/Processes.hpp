#pragma once
// Processes is how the desktop side runs other programs: the service's own
// commands, the agents' command-line tools, the user manager and the package
// checker. Each is started directly from an argument list, never through a
// shell, so no argument can change what runs; a bare program name is looked
// for only on the absolute entries of PATH, so a relative entry (".", an
// empty one) cannot put a stranger's program in its place.
//
// `run` waits for the program with standard input closed, keeps a bounded
// amount of what it writes, and kills the program and everything it started
// (its process group) when it outlives its time-out. `start` leaves a
// long-lived program running with the caller's standard streams, or with its
// standard error read through a pipe whose last bytes the Child keeps.
// Tests put a scripted Processes in its place.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellacort::platform {

// ProcessError says a program could not be started, in the sentence to show:
// "could not run <file name>: <the system's description of the error>".
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  // program is an absolute path, or a bare name looked for on PATH.
  std::string program;
  std::vector<std::string> arguments{};
  // environment changes the caller's environment for the program: a name with
  // a value sets it, a name without one removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
  // timeout ends the program (and its process group) once it has passed; zero
  // waits as long as the program runs. Only `run` reads it.
  std::chrono::milliseconds timeout{0};
  // outputLimit is how many bytes of each of standard output and standard
  // error `run` keeps; the rest is read and dropped so the program never
  // blocks on a full pipe.
  std::size_t outputLimit = 1 << 20;
  // mergeErrors sends standard error to standard output's pipe, so `out`
  // holds both in the order the program wrote them and `err` stays empty.
  // Only `run` reads it.
  bool mergeErrors = false;
  // endsWithCaller asks the system to send the program SIGTERM when the
  // thread that started it ends, whatever ends it (a crash, SIGKILL, a
  // display that went away), so a helper the caller owns never outlives it.
  // Start it from a thread that lives as long as the caller (its main
  // thread). Such a program also leads a process group of its own, so that
  // one stopped when the caller ends is sent SIGHUP and SIGCONT by the
  // system as its group is orphaned, and could take the SIGTERM; its
  // standard input is /dev/null, as a group outside the terminal's
  // foreground must not read the terminal. Where the caller's parent is a
  // subreaper in the same session the group is not orphaned: the caller's
  // ChildKeeper, when it started one, ends a stopped program then. Only
  // `start` reads it.
  bool endsWithCaller = false;
  // keepsErrors sends the program's standard error through a pipe: the
  // caller's standard error still gets every byte, and the Child keeps the
  // last Child::kErrorTail of them for its Ending. Only `start` reads it.
  bool keepsErrors = false;
};

struct Finished {
  // status is the exit status, or -1 when a signal ended the program.
  int status = -1;
  // timedOut is true when the program was killed for outliving its time-out.
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Ending is how a started program ended.
struct Ending {
  // status is its exit status when it exited; signal the signal that ended
  // it otherwise.
  std::optional<int> status;
  std::optional<int> signal;
  // errors are the last bytes it wrote on its standard error, when they were
  // kept (Command::keepsErrors); as written, so not yet fit to show.
  std::string errors;

  bool operator==(const Ending&) const = default;
};

// Child is a program started by `start` that is still the caller's.
class Child {
 public:
  // kErrorTail is how many of the last bytes of standard error are kept.
  static constexpr std::size_t kErrorTail = 4096;
  // kKillWait bounds the wait for a killed program to be gone, which only a
  // program stuck in the kernel outlasts.
  static constexpr std::chrono::milliseconds kKillWait{2000};

  virtual ~Child();
  // running is true until the program has ended (it is reaped on the way).
  virtual bool running() = 0;
  // interrupt sends SIGINT when the program still runs, with SIGCONT after
  // it, so a stopped program takes it instead of holding it for ever.
  virtual void interrupt() = 0;
  // kill sends SIGKILL (to its whole group when it leads one) while it runs.
  virtual void kill() = 0;
  // ending says how the program ended once `running` has seen it end, and
  // nothing before.
  virtual std::optional<Ending> ending() const = 0;
  // letGo tells whether the program, still there, has ended as far as it
  // can: its main thread ran to its end and exited, and it listens on no
  // socket, so what keeps it is a thread waiting in the kernel (on a
  // network drive that hangs, say) that no signal reaches, the kill
  // included. Such a program is waited on no longer; it is reaped once
  // it does end. False by default.
  virtual bool letGo();
  // end interrupts the program, waits up to `grace` for it to end, then
  // kills it: it never waits on the program for ever, nor on one that
  // has let go.
  void end(std::chrono::milliseconds grace);
};

class Processes {
 public:
  virtual ~Processes();

  // run starts `command`, waits for it and gives what it wrote and how it
  // ended. Throws ProcessError when the program cannot be found or started.
  virtual Finished run(const Command& command) = 0;

  // start starts `command` with the caller's standard streams and returns at
  // once. Throws ProcessError when the program cannot be found or started.
  virtual std::unique_ptr<Child> start(const Command& command) = 0;

  // listener gives the process that listens on the local socket at
  // `socketPath` when it is verifiably the program `program`: the socket's
  // peer, of this user, running that program's file, holding open (by its
  // socket's inode) a listening socket bound at that path, as the peer's
  // own network namespace lists its sockets, whichever namespace that is.
  // A listener whose queue is full (it stopped accepting) answers no
  // connect: it is then the one process of this user holding that
  // listening socket. The Child it gives can be asked to end and killed;
  // its ending stays unknown, and once it has ended it is reaped when it
  // was the caller's child after all (a shell started it, then became the
  // caller). Nothing when any of it fails.
  virtual std::unique_ptr<Child> listener(const std::string& socketPath, const std::string& program);

  // Holder is a process that accepts on a local socket: its id and its
  // command name as the kernel keeps it (at most 15 bytes, as the process
  // set it, so not yet fit to show; empty when it could not be read).
  struct Holder {
    std::int32_t pid = 0;
    std::string name;
    bool operator==(const Holder&) const = default;
  };
  // holder gives whatever process of this user accepts on the local socket
  // at `socketPath`, by the socket's peer credentials (by what it holds
  // when its queue is full), whichever program it runs; it is only looked
  // at, never signalled. Nothing when nothing accepts there or the peer is
  // another user's.
  virtual std::optional<Holder> holder(const std::string& socketPath);

  // Locker is a process of this user that holds the lock on a folder: who
  // it is, and the process itself, which can be asked to end and killed
  // (its ending stays unknown).
  struct Locker {
    Holder holder;
    std::unique_ptr<Child> process;
  };
  // locker gives the process of this user that holds FolderLock's lock on
  // `folder`, whatever program it runs and whichever network namespace it
  // is in; checked to hold it still once its descriptor was taken, so what
  // was checked is the process given. Nothing when none does.
  virtual std::optional<Locker> locker(const std::string& folder);

  // system runs real programs; it lives for the program and is callable from
  // any thread.
  static Processes& system();

  // find gives the absolute path `name` names: `name` itself when it holds a
  // "/" (it must then be absolute), else the first executable file called
  // `name` in an absolute entry of `path` (a PATH value). Nothing when there
  // is none.
  static std::optional<std::string> find(const std::string& name, const std::string& path);
};

}  // namespace vellacort::platform
