// An exclusive advisory lock on a directory, so that writers of one folder
// (two exports into the same output directory, say) take turns.
//
// The lock is flock(2) on the directory itself, opened read-only: no lock
// file is made, so the folder holds nothing of the lock's own, and the lock
// goes with the process however it ends. Another program can take part by
// taking the same lock on the same directory. On a file system without
// advisory locks the object holds nothing (held() is false) and the caller
// decides whether to go on.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/staged_folder.hpp"

namespace qx::core {

class FolderLock {
 public:
  // Waits until the lock on `dir` is free and takes it, asking `cancelled`
  // every 20 ms while it waits; true gives up with the system's EINTR text.
  // The I/O error naming `dir` when it cannot be opened.
  static CoreResult<FolderLock> acquire(const std::filesystem::path& dir, const Cancelled& cancelled = {});

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_), held_(other.held_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Releases the lock.
  ~FolderLock();

  // False on a file system that has no advisory locks.
  bool held() const { return held_; }

 private:
  FolderLock(int fd, bool held) : fd_(fd), held_(held) {}

  int fd_ = -1;
  bool held_ = false;
};

}  // namespace qx::core
