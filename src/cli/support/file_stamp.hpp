// What tells a file written by a helper process from the one that was there
// before: a helper that exits with 0 has succeeded only when the files it was
// asked for are there and new. A file rewritten in place or replaced by a
// new one differs in one of these.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace qx::cli::support {

struct FileStamp {
  bool regular = false;  // a regular file is there (links followed)
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  bool operator==(const FileStamp& o) const {
    return regular == o.regular && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// The stamp of `path` now; `regular` false when no regular file is there.
FileStamp file_stamp(const std::filesystem::path& path);

// Whether a regular file at the path whose stamp was `before` has been
// written since.
inline bool written_since(const FileStamp& before, const FileStamp& now) { return now.regular && now != before; }

}  // namespace qx::cli::support
