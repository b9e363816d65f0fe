#include "service/client/LineWriter.hpp"

namespace vellacort::service {

LineWriter LineWriter::to(std::ostream& output) {
  return LineWriter([&output](std::string_view line) {
    // A failed stream stays failed; what follows is dropped as well, which
    // is all an output whose reader has gone can take.
    output.write(line.data(), static_cast<std::streamsize>(line.size()));
    output.flush();
  });
}

bool LineWriter::write(std::string_view line, const std::function<bool()>& when) {
  std::lock_guard lock(mutex_);
  if (when && !when()) {
    return false;
  }
  put_(line);
  return true;
}

}  // namespace vellacort::service
