// Feeds arbitrary text as the redirect of a sign-in to the reader of its
// authorization code. It throws nothing but an OAuthError, and gives a code
// only when the redirect carries this attempt's state and no error: a
// redirect made from the code it gave, with that state, gives it again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "phone/OAuthError.hpp"
#include "phone/OAuthFlow.hpp"
#include "phone/Percent.hpp"

using vellacort::fuzz::check;
using vellacort::phone::OAuthError;
using vellacort::phone::OAuthFlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  try {
    const auto code = OAuthFlow::code(url, "s1");
    check(!code.empty());
    const std::string text(reinterpret_cast<const char*>(code.data()), code.size());
    const auto again =
        OAuthFlow::code("vellacort://oauth/?state=s1&code=" + vellacort::phone::Percent::encode(text), "s1");
    check(again.size() == code.size() && std::equal(again.view().begin(), again.view().end(), code.view().begin()));
  } catch (const OAuthError&) {
  }
  return 0;
}
