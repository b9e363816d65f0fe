#pragma once
// ScriptedHTTP stands in for the network in the kit's tests: every exchange
// is recorded and answered by the test's own handler, which may also throw
// a URLError as a failed exchange would.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone/HTTPClient.hpp"

namespace vellacort::phone::test {

class ScriptedHTTP : public HTTPClient {
 public:
  struct Exchange {
    std::string url;
    std::optional<std::string> body;  // the posted text; none for a GET
    double timeout = 0;
  };
  using Handler = std::function<HTTPResponse(const Exchange&)>;

  explicit ScriptedHTTP(Handler handler = nullptr) : handler_(std::move(handler)) {}

  void answer(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body,
                    double timeoutSeconds) override {
    Exchange exchange{url, std::nullopt, timeoutSeconds};
    if (body) {
      exchange.body = std::string(body->begin(), body->end());
    }
    Handler handler;
    {
      const std::lock_guard lock(mutex_);
      exchanges_.push_back(exchange);
      handler = handler_;
    }
    return handler(exchange);
  }

  std::vector<Exchange> exchanges() const {
    const std::lock_guard lock(mutex_);
    return exchanges_;
  }

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Exchange> exchanges_;
};

}  // namespace vellacort::phone::test
