/*
 * Puts lines out one at a time and remembers the first failure, after which write returns false
 * without calling put_.
 */
#include "service/client/LineWriter.hpp"

namespace vellacort::service {

LineWriter LineWriter::to(std::ostream& output) {
  return LineWriter([&output](std::string_view line) {
    output.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushing first lets good() report a failure that buffering would hide until later.
    output.flush();
    return output.good();
  });
}

bool LineWriter::write(std::string_view line, const std::function<bool()>& when) {
  std::lock_guard lock(mutex_);
  if (gone_ || (when && !when())) {
    return false;
  }
  gone_ = !put_(line);
  return !gone_;
}

bool LineWriter::gone() {
  std::lock_guard lock(mutex_);
  return gone_;
}

}  // namespace vellacort::service
