#pragma once
// LineWriter is the one way onto an output that several threads answer on:
// the MCP bridge's reader (pings, errors), the thread that runs its tool
// calls (their replies) and its progress ticker all write to the agent's
// standard output, and a line must reach it whole, never interleaved with
// another. Each line is put and flushed under one mutex.
//
// A write can be made to depend on a check run under that same mutex, so
// that a decision and the line it allows cannot be overtaken: a progress
// note is never written after its call's reply, because both check and
// write under the writer's lock. The check may take locks of its own; the
// writer's lock comes first in every such order.
#include <functional>
#include <mutex>
#include <ostream>
#include <string_view>

namespace vellacort::service {

class LineWriter {
 public:
  // Put writes one whole line where it goes; it must not throw.
  using Put = std::function<void(std::string_view line)>;

  explicit LineWriter(Put put) : put_(std::move(put)) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // to writes onto `output` (which must outlive the writer), flushing after
  // each line. A stream that fails (its reader has gone) drops the line.
  static LineWriter to(std::ostream& output);

  // write puts `line` whole, unless `when`, run under the writer's lock
  // just before, says no; it gives whether the line was put.
  bool write(std::string_view line, const std::function<bool()>& when = {});

 private:
  std::mutex mutex_;  // held across each check and its line
  const Put put_;
};

}  // namespace vellacort::service
