#include "app/core/AdminLink.hpp"

#include <exception>
#include <optional>
#include <string>

#include "service/base/Home.hpp"
#include "service/client/Admin.hpp"

namespace vellacort::app {

AdminLink::~AdminLink() = default;
AdminConnector::~AdminConnector() = default;

namespace {

class SocketLink final : public AdminLink {
 public:
  explicit SocketLink(const std::string& path)
      : admin_(path, std::nullopt, "admin", AdminConnector::kConnectWait, AdminConnector::kReplyWait) {}
  nlohmann::json call(const nlohmann::json& op) override { return admin_.call(op); }

 private:
  service::Admin admin_;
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
