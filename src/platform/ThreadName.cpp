#include "platform/ThreadName.hpp"

#include <pthread.h>

namespace vellacort::platform::ThreadName {

namespace {

constexpr std::string_view kLongPrefix = "vellacort.";
constexpr std::string_view kShortPrefix = "vc.";

void name(pthread_t thread, std::string_view text) {
  const std::string fitted = fit(text);
  // Only a name of more than kMaxBytes bytes is refused, and fit made sure
  // there is none; any other failure just leaves the old name.
  ::pthread_setname_np(thread, fitted.c_str());
}

}  // namespace

std::string fit(std::string_view name) {
  std::string out;
  if (name.substr(0, kLongPrefix.size()) == kLongPrefix) {
    out.append(kShortPrefix);
    name.remove_prefix(kLongPrefix.size());
  }
  out.append(name);
  if (out.size() > kMaxBytes) {
    out.resize(kMaxBytes);
  }
  return out;
}

void set(std::string_view text) { name(::pthread_self(), text); }

void set(std::thread& thread, std::string_view text) { name(thread.native_handle(), text); }

}  // namespace vellacort::platform::ThreadName
