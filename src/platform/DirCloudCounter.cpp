#include "platform/DirCloudCounter.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/Decimal.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform::DirCloudCounter {

Reading read(const std::filesystem::path& root) {
  const auto path = root / DirCloudLayout::kSeqFile;
  std::optional<std::string> text;
  // When the number read was written: the file read, not one a sync
  // program put in its place since.
  struct stat info {};
  try {
    text = Files::readPlain(Beneath(root, path), DirCloudLayout::kSmallFileBytes, &info);
  } catch (const FileError& error) {
    switch (error.fault()) {
      case FileFault::link:
      case FileFault::notPlain:
        return {0, Fault::notAFile};
      case FileFault::tooLarge:
        return {0, Fault::damaged};
      case FileFault::failed:
        break;
    }
    DirCloudLayout::failIo(error.verb(), error.path(), error.error());
  }
  if (!text) {
    return {0, Fault::missing};
  }
  std::string_view digits = *text;
  while (!digits.empty() && digits.back() == '\n') {
    digits.remove_suffix(1);
  }
  if (const auto seq = Decimal::readUnsigned(digits)) {
    return {*seq, Fault::none, std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
  }
  return {0, Fault::damaged};
}

bool coming(const Reading& reading, std::uint64_t number, std::int64_t written, std::int64_t nowNs) {
  // Written in the same tick as the counter is not after it: a counter
  // restored just then is one gone back.
  return reading.fault == Fault::none && number > reading.value && number - reading.value <= kComingNumbers &&
         written > reading.written && nowNs - written < kComingNs;
}

void write(const std::filesystem::path& root, std::uint64_t value) {
  DirCloudLayout::writeAtomically(root, root / DirCloudLayout::kSeqFile, std::to_string(value) + "\n");
}

bool hasRoom(std::uint64_t value, std::uint64_t count) { return value <= kLast && count <= kLast - value; }

}  // namespace vellacort::platform::DirCloudCounter
