// The directory lock; see folder_lock.hpp.
#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qx::core {

CoreResult<FolderLock> FolderLock::acquire(const std::filesystem::path& dir, const Cancelled& cancelled) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(CoreError::io(IoError{"cannot lock " + dir.string() + ": " + IoError::from_errno(err).message, err}));
  }
  FolderLock lock(fd, false);
  while (::flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    if (err == EINTR) {
      if (cancelled && cancelled()) return fail(CoreError::io(IoError::from_errno(EINTR)));
      continue;
    }
    // A file system without advisory locks (some network mounts).
    if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) return lock;
    return fail(CoreError::io(IoError{"cannot lock " + dir.string() + ": " + IoError::from_errno(err).message, err}));
  }
  lock.held_ = true;
  return lock;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qx::core
