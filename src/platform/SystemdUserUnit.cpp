#include "platform/SystemdUserUnit.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/Files.hpp"

namespace vellacort::platform {
namespace {

// A reload, a start or a restart waits on the user manager, which answers
// in moments; one that hangs must not hold the app for good.
constexpr std::chrono::milliseconds kSystemctlTimeout{30000};
// systemctl says what failed in a line or two; more is not kept.
constexpr std::size_t kOutputLimit = 16384;

// unsafe is true for a byte systemd will not take in a program's path:
// control characters (a line feed would end the line and start a key of
// someone else's) and quotes and backslashes, which it refuses as special.
bool unsafe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '\\';
}

// quoted writes `path` as one quoted word of ExecStart=, so spaces and ";"
// stay inside it; systemd expands "%" specifiers even inside quotes, so each
// is doubled. The program's path is not subject to "$" expansion.
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return out + "\"";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

SystemdUserUnit::SystemdUserUnit(Processes& processes, Places places, std::string serviceProgram)
    : processes_(processes), places_(std::move(places)), serviceProgram_(std::move(serviceProgram)) {}

SystemdUserUnit::Places SystemdUserUnit::places(const UserDirs::Environment& environment) {
  return Places{.units = UserDirs::config(environment) / "systemd" / "user", .runtime = UserDirs::runtime(environment)};
}

std::optional<std::string> SystemdUserUnit::unitText(const std::string& serviceProgram) {
  // An absolute path also keeps systemd from reading a leading "-", "@",
  // "+", "!" or ":" as one of its own prefixes.
  if (serviceProgram.empty() || serviceProgram[0] != '/' || std::ranges::any_of(serviceProgram, unsafe)) {
    return std::nullopt;
  }
  return "[Unit]\n"
         "Description=Vellacort background service\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         quoted(serviceProgram) +
         " serve --quiet\n"
         "Restart=on-failure\n"
         // The service's own stop lets go of its port, socket and home at
         // once, yet a thread held in a network drive that hangs keeps the
         // process there, out of reach of any signal, until the drive
         // answers. A stop or restart waits for it this long (and as long
         // again after the kill), not the manager's minute and a half.
         "TimeoutStopSec=" +
         std::to_string(kStopTimeout.count()) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

bool SystemdUserUnit::isRegistered() {
  std::error_code ignored;
  return std::filesystem::exists(unitFile(), ignored) &&
         std::filesystem::exists(std::filesystem::symlink_status(wantsLink(), ignored));
}

std::optional<std::string> SystemdUserUnit::enroll() {
  const auto text = unitText(serviceProgram_);
  if (!text) {
    return kUnnamable;
  }
  std::error_code missing;
  if (!std::filesystem::exists(places_.runtime / "systemd" / "private", missing)) {
    return kNoUserManager;
  }
  try {
    std::filesystem::create_directories(places_.units);
    Files::writeAtomically(unitFile(), *text);
  } catch (const FileError& e) {
    return e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    return "could not make " + places_.units.string() + ": " + e.code().message();
  }
  if (auto failed = systemctl({"daemon-reload"})) {
    removeUnit();
    return failed;
  }
  if (auto failed = systemctl({"enable", "--now", kUnitName})) {
    // Half enabled is worse than not at all: the next login would start a
    // second service beside the app's own child.
    systemctl({"disable", "--now", kUnitName});
    removeUnit();
    return failed;
  }
  return std::nullopt;
}

void SystemdUserUnit::withdraw() {
  systemctl({"disable", "--now", kUnitName});
  removeUnit();
}

void SystemdUserUnit::restart() { systemctl({"restart", kUnitName}); }

void SystemdUserUnit::removeUnit() {
  std::error_code ignored;
  std::filesystem::remove(unitFile(), ignored);
  // disable removes the link; where it could not, a link left behind would
  // point at nothing.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(wantsLink(), ignored))) {
    std::filesystem::remove(wantsLink(), ignored);
  }
}

std::optional<std::string> SystemdUserUnit::systemctl(const std::vector<std::string>& arguments) {
  Command command{.program = "systemctl",
                  .arguments = {"--user"},
                  .environment = {{"XDG_RUNTIME_DIR", places_.runtime.string()}},
                  .timeout = kSystemctlTimeout,
                  .outputLimit = kOutputLimit};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  std::string said;
  for (const auto& argument : command.arguments) {
    said += " " + argument;
  }
  try {
    const Finished finished = processes_.run(command);
    if (finished.status == 0 && !finished.timedOut) {
      return std::nullopt;
    }
    if (finished.timedOut) {
      return "systemctl" + said + " did not finish";
    }
    if (auto err = trimmed(finished.err); !err.empty()) {
      return err;
    }
    return "systemctl" + said + " failed";
  } catch (const ProcessError& e) {
    return e.what();
  }
}

}  // namespace vellacort::platform
