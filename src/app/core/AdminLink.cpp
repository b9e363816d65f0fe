#include "app/core/AdminLink.hpp"

#include <sys/stat.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "service/base/Home.hpp"
#include "service/client/Admin.hpp"

namespace vellacort::app {

AdminLink::~AdminLink() = default;
AdminConnector::~AdminConnector() = default;

namespace {

// SocketLink keeps the connection and which socket file it reached. A kept
// connection outlives the removal of the socket file, or of the whole home,
// while agents that come new find nothing listening: each call first makes
// sure the file reached is still in its place, so the app sees what agents
// see.
class SocketLink final : public AdminLink {
 public:
  explicit SocketLink(const std::string& path)
      : path_(path),
        admin_(path, std::nullopt, "admin", AdminConnector::kConnectWait, AdminConnector::kReplyWait),
        reached_(identity(path_)) {}

  nlohmann::json call(const nlohmann::json& op) override {
    if (!reached_ || identity(path_) != reached_) {
      throw std::runtime_error("the service's socket is no longer in its place");
    }
    return admin_.call(op);
  }

 private:
  using Identity = std::optional<std::pair<dev_t, ino_t>>;
  static Identity identity(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      return std::nullopt;
    }
    return std::pair{info.st_dev, info.st_ino};
  }

  std::string path_;
  service::Admin admin_;
  Identity reached_;
};

class SocketConnector final : public AdminConnector {
 public:
  explicit SocketConnector(std::filesystem::path home) : home_(std::move(home)) {}

  std::unique_ptr<AdminLink> open() override {
    try {
      return std::make_unique<SocketLink>(service::Home(home_).file(service::Home::kSocketFile).string());
    } catch (const std::exception&) {
      return nullptr;
    }
  }

 private:
  std::filesystem::path home_;
};

}  // namespace

std::unique_ptr<AdminConnector> AdminConnector::onHome(const std::filesystem::path& home) {
  return std::make_unique<SocketConnector>(home);
}

}  // namespace vellacort::app
