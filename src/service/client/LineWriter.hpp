#pragma once
// LineWriter is the one way onto an output that several threads answer on:
// the MCP bridge's reader (pings, errors), the threads that run its tool
// calls (their replies) and its progress ticker all write to the agent's
// standard output, and a line must reach it whole, never interleaved with
// another. Each line is put and flushed under one mutex.
//
// A write can be made to depend on a check run under that same mutex, so
// that a decision and the line it allows cannot be overtaken: a progress
// note is never written after its call's reply, because both check and
// write under the writer's lock. The check may take locks of its own; the
// writer's lock comes first in every such order.
//
// An output whose line could not be put has lost its reader: the writer
// remembers it, tries no further line, and says so through gone.
#include <functional>
#include <mutex>
#include <ostream>
#include <string_view>

namespace vellacort::service {

class LineWriter {
 public:
  // Put writes one whole line where it goes and gives whether it went; it
  // must not throw.
  using Put = std::function<bool(std::string_view line)>;

  explicit LineWriter(Put put) : put_(std::move(put)) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // to writes onto `output` (which must outlive the writer), flushing after
  // each line. A stream that fails (its reader has gone) makes the writer
  // gone.
  static LineWriter to(std::ostream& output);

  // write puts `line` whole, unless `when`, run under the writer's lock
  // just before, says no, or the output is gone; it gives whether the line
  // was put.
  bool write(std::string_view line, const std::function<bool()>& when = {});

  // gone is whether a line failed to go out: nobody reads the output.
  bool gone();

 private:
  std::mutex mutex_;  // held across each check and its line; guards gone_
  const Put put_;
  bool gone_ = false;
};

}  // namespace vellacort::service
