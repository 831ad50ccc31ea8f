// Opening a file for reading, for every reader of the program (whole
// documents, memory-mapped ROOT files, digests): the file is looked at before
// it is opened, so that a FIFO nobody writes to never blocks a read that
// would refuse it; "-" is standard input where a stream may be read; and a
// file the running command is about to write is refused as an input, so that
// writing the result can never replace a file the result was made from (a
// data file an input document names included).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qx::core {

// What a read accepts. A path the user gives for a command's input may name a
// stream (a FIFO, /dev/stdin, "-" for standard input); a path written inside
// a document (a channel file of a HistFactory combination, a data file of an
// unbinned specification) names a regular file only: opening a FIFO nobody
// writes to would wait forever.
enum class ReadSource { FileOrStream, RegularFileOnly };

// A descriptor open for reading, with what fstat(2) said of it; closed when
// this goes.
class ReadFd {
 public:
  ReadFd(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  ReadFd(ReadFd&& o) noexcept : fd_(o.fd_), st_(o.st_) { o.fd_ = -1; }
  ReadFd& operator=(ReadFd&&) = delete;
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  ~ReadFd();

  int get() const { return fd_; }
  const struct stat& status() const { return st_; }
  bool regular() const { return S_ISREG(st_.st_mode); }

 private:
  int fd_;
  struct stat st_;
};

// Opens `path` for reading. Fails, before anything is opened, with
// "cannot read {path}: {system's text}" (EISDIR for a directory), with
// "'{path}' is not a regular file" for a device, or for a FIFO or socket
// unless `source` allows streams, and with the text of check_not_written for
// a file the command writes. A stream is opened as it is (a FIFO waits for
// its writer); a regular file is opened without blocking, so that a FIFO
// swapped in after the look is refused, not waited for. "-" is standard
// input when `source` allows streams, and stays "-" in messages.
CoreResult<ReadFd> open_for_reading(const std::filesystem::path& path, ReadSource source);

// The file a read of `path` opens: "/dev/stdin" for "-" when `source` allows
// streams, else `path` itself.
std::filesystem::path read_target(const std::filesystem::path& path, ReadSource source);

// A file the running command will write, as its messages name it
// ("--output 'r.json'", "the fit.json of --out-dir 'out'").
struct FileToWrite {
  std::string label;
  std::filesystem::path path;
};

// Sets the files the running command will write (replacing any set before;
// an empty list clears them). Each is looked at now: an existing regular file
// is remembered by its device and inode, so that a read of it under any name
// is refused; a file that does not exist yet cannot be read, and is not
// remembered.
void set_files_to_write(const std::vector<FileToWrite>& files);

// Fails with "{label} is the file '{path}' that the command reads; writing
// there would replace it" when `st` (a file about to be read at `path`) is one
// of the files to write.
CoreResult<void> check_not_written(const std::filesystem::path& path, const struct stat& st);

// Whether this process has looked at `path` (the same device and inode,
// links followed, the path taken where it lands: landing_path.hpp) to read
// it through open_for_reading, whether or not the read went on. A report a failing command still writes must not replace
// the input the failure came from.
bool read_by_this_command(const std::filesystem::path& path);

}  // namespace qx::core
