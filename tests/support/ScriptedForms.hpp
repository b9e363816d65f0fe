#pragma once
// ScriptedForms stands in for the OAuth providers in the kit's tests: every
// form posted is recorded (address, headers and body as text) and answered
// with the body the test's handler gives, or a URLError it throws.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "phone/FormPoster.hpp"

namespace vellacort::phone::test {

class ScriptedForms : public FormPoster {
 public:
  struct Post {
    std::string url;
    Headers headers;
    std::string body;
    double timeout = 0;
  };
  using Handler = std::function<std::string(const Post&)>;

  explicit ScriptedForms(Handler handler = nullptr) : handler_(std::move(handler)) {}

  void answer(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  crypto::SecureBytes postForm(const std::string& url, const Headers& headers, std::span<const std::uint8_t> body,
                               double timeoutSeconds) override {
    Post post{url, headers, std::string(body.begin(), body.end()), timeoutSeconds};
    Handler handler;
    {
      const std::lock_guard lock(mutex_);
      posts_.push_back(post);
      handler = handler_;
    }
    return crypto::SecureBytes::fromText(handler(post));
  }

  std::vector<Post> posts() const {
    const std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Post> posts_;
};

}  // namespace vellacort::phone::test
