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
// long-lived program running with the caller's standard streams.
// Tests put a scripted Processes in its place.
#include <chrono>
#include <cstddef>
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
  // thread). Only `start` reads it.
  bool endsWithCaller = false;
  // keepsLastError has `start` pass the program's standard error on to the
  // caller's own and keep its last line, which the Child then gives. Only
  // `start` reads it.
  bool keepsLastError = false;
};

struct Finished {
  // status is the exit status, or -1 when a signal ended the program.
  int status = -1;
  // timedOut is true when the program was killed for outliving its time-out.
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Child is a program started by `start` that is still the caller's.
class Child {
 public:
  virtual ~Child();
  // running is true until the program has ended (it is reaped on the way).
  virtual bool running() = 0;
  // interrupt sends SIGINT when the program still runs.
  virtual void interrupt() = 0;
  // lastErrorLine is the last line the program wrote on standard error (at
  // most kMostErrorLine bytes of it), when it was started with
  // keepsLastError; empty otherwise, or before it wrote one.
  virtual std::string lastErrorLine() { return {}; }

  static constexpr std::size_t kMostErrorLine = 1000;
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
