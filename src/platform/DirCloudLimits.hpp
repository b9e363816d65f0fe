#pragma once
// DirCloudLimits holds what the directory cloud (DirCloudStore) and its
// parts share below the store itself: the bounds of its files and names,
// the sentence of a lock held too long, and the two values its parts hand
// up to the store's listeners (an entry of a records folder left out, one
// of the folder's own files mended). The parts (DirCloudLayout,
// DirCloudLock, DirCloudRecordFile, DirCloudRecords, DirCloudDeletions)
// include this header and never the store's, so includes run one way:
// the store uses its parts, the parts use the layout and these limits.
// Constants and plain values only.
#include <cstddef>
#include <string>

namespace vellacort::platform {

struct DirCloudLimits {
  // kMaxRecordBytes bounds a record file. The largest record the cloud
  // store writes carries an envelope of the largest sealed bucket (256 KiB
  // of plaintext, base64 and JSON-escaped: about 350 KB); a file past this
  // is not one of ours and is never read.
  static constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;
  // kDeletionLogBytes is how long the deletion log may grow before a
  // writer compacts it to its newest kKeptDeletions lines (each line is at
  // most 276 bytes, so those fit well within it).
  static constexpr std::size_t kDeletionLogBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKeptDeletions = 1024;
  // kMaxNameBytes keeps a hex-encoded name within the 255 bytes of a file name.
  static constexpr std::size_t kMaxNameBytes = 127;
  // kLockHeld is the sentence of a call that waited past its patience.
  static constexpr const char* kLockHeld = "another program holds the cloud folder's lock and does not let it go";
};

// DirCloudSkipped is an entry of a zone's records folder that the store left out.
struct DirCloudSkipped {
  enum class Kind {
    notAFile,  // a folder, a link, a fifo, a socket or a device
    hardLink,  // a plain file with other names, one of which may lie outside the folder
    tooLarge,  // a file past kMaxRecordBytes
    damaged,   // not JSON of a record, or a file that could not be read
    ahead,     // numbered where no writer reaches (past DirCloudCounter::kLast)
  };
  Kind kind = Kind::damaged;
  std::string zone;
  std::string file;       // its file name in the records folder
  bool setAside = false;  // renamed to file + "~"; false when it could not be
  std::string sentence;   // what was wrong with it, in the store's words
};

// DirCloudRepaired is one of the folder's own files the store mended.
struct DirCloudRepaired {
  std::string file;       // the folder's name for it: "seq", "zones/<hex zone>/deleted.log"
  bool setAside = false;  // what stood there was renamed to file + "~"
  std::string sentence;   // what was wrong and what was done, in the store's words
};

}  // namespace vellacort::platform
