// Feeds arbitrary bytes to the reader of the home's "cloud-folders.json",
// which never throws: what it makes of them, written back as the service
// writes it, must read back as the same folders and mount points.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Check.hpp"
#include "service/base/CloudFolders.hpp"

using vellacort::fuzz::check;
using vellacort::service::CloudFolders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto kept = CloudFolders::parse(bytes);
  if (kept) {
    check(CloudFolders::parse(CloudFolders::text(*kept)) == kept);
  }
  return 0;
}
