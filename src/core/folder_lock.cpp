// The directory lock; see folder_lock.hpp.
#include "core/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace qx::core {

CoreResult<FolderLock> FolderLock::acquire(const std::filesystem::path& dir, const Cancelled& cancelled) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(CoreError::io(IoError{"cannot lock " + dir.string() + ": " + IoError::from_errno(err).message, err}));
  }
  FolderLock lock(fd, false);
  // Polled rather than waited for in one blocking call: a signal that comes
  // just before a blocking flock would not end the wait, and `cancelled`
  // would never be asked.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK || err == EINTR) {
      if (cancelled && cancelled()) return fail(CoreError::io(IoError::from_errno(EINTR)));
      const timespec pause{0, 20'000'000};
      ::nanosleep(&pause, nullptr);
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
