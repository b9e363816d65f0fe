// Feeds arbitrary bytes to the release feed's reader, which either refuses
// them with one of its two sentences or gives a release that keeps every
// promise the download relies on: a version that reads, an https package
// address, a size of at least 1 and a lower-case 64-character digest. A
// release it gives, written back as a feed, reads as the same release.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "app/core/ReleaseFeed.hpp"
#include "app/core/UpdateError.hpp"
#include "app/core/Updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellacort::app;
  using vellacort::fuzz::check;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Release release;
  try {
    release = ReleaseFeed::read(body);
  } catch (const UpdateError& e) {
    const std::string_view sentence = e.what();
    check(sentence == ReleaseFeed::kUnreadable || sentence == "Could not reach releases.example.");
    return 0;
  }
  check(Updates::parts(release.version).has_value());
  check(release.pkg.starts_with("https://") && release.pkg.size() > 8);
  check(release.bytes >= 1);
  check(release.sha256.size() == 64);
  for (const char c : release.sha256) {
    check(!std::isupper(static_cast<unsigned char>(c)));
  }
  const nlohmann::json again = {{"version", release.version},
                                {"build", release.build},
                                {"date", release.date},
                                {"notes", release.notes},
                                {"pkg", {{"url", release.pkg}, {"bytes", release.bytes}, {"sha256", release.sha256}}}};
  check(ReleaseFeed::read(again.dump()) == release);
  return 0;
}
