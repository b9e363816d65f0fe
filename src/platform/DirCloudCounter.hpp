#pragma once
// DirCloudCounter is the directory cloud's counter, the file "seq" at the
// folder's root: the last sequence number handed out, in decimal. Every
// put and every deletion of DirCloudStore takes the next number, and a
// change token is the counter's value, so the counter never wraps: a write
// that would pass kLast is refused with kAtEnd. A counter that is
// missing while zones exist (the first zone writes it), that is no number,
// that is no plain file (set aside as "seq~"), or that went back (a record,
// deletion or zone mark numbered past it) is damage the store mends once,
// under the folder's exclusive lock, by counting afresh from the highest
// number below kMostCounted any record, deletion or zone mark carries.
// Pure functions over the folder; the caller holds the folder's lock.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellacort::platform::DirCloudCounter {

// kAtEnd is the sentence of a write the counter has no numbers left for.
inline constexpr const char* kAtEnd =
    "the cloud folder's counter has reached its end, so nothing more can be written there; remove the file seq "
    "from the cloud folder to have it counted afresh";

// kLast is the last number a writer hands out: the counter never reaches
// 2^63, so a record numbered past kLast is no writer's and is set aside.
inline constexpr std::uint64_t kLast = (std::uint64_t{1} << 63) - 1;
// kMostCounted bounds what a recount takes: only numbers below 2^62, each
// with 2^62 numbers left after it (a write a nanosecond for a century and
// more), so no planted file brings the counter near kLast. A record a
// recount does not take, numbered from kMostCounted up to kLast, is
// numbered afresh after the count rather than set aside: a writer's record
// numbered there (after a counter someone planted that high) is never lost.
inline constexpr std::uint64_t kMostCounted = std::uint64_t{1} << 62;

// Fault is what stands in the way of reading the counter.
enum class Fault {
  none,
  missing,   // no file "seq"
  damaged,   // a plain file that holds no number
  notAFile,  // a folder, a link, a fifo, a socket or a device
};

struct Reading {
  std::uint64_t value = 0;  // when there is no fault
  Fault fault = Fault::none;
  std::int64_t written = 0;  // when its content was written (ns), when there is no fault
};

// kComingNumbers and kComingNs bound a counter on its way: a record or a
// zone's mark numbered past the counter by at most kComingNumbers, whose
// file was written after the counter's and less than kComingNs ago, was
// copied before the counter by a sync program, which brings the counter
// soon; it is waited for rather than taken for a counter gone back.
inline constexpr std::uint64_t kComingNumbers = 64;
inline constexpr std::int64_t kComingNs = 10'000'000'000;

// coming tells whether `number`, of a file written at `written` (ns), is
// a counter on its way after `reading`, at `nowNs`.
bool coming(const Reading& reading, std::uint64_t number, std::int64_t written, std::int64_t nowNs);

// read reads the counter; it throws (internalError) only when a plain file
// there cannot be read.
Reading read(const std::filesystem::path& root);
// write replaces the counter with `value`.
void write(const std::filesystem::path& root, std::uint64_t value);
// hasRoom tells whether `count` more numbers fit after `value`, up to kLast.
bool hasRoom(std::uint64_t value, std::uint64_t count);

}  // namespace vellacort::platform::DirCloudCounter
