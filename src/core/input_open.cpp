// Opening inputs; see input_open.hpp.
#include "core/input_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/landing_path.hpp"

namespace qx::core {

namespace {

struct Remembered {
  std::string label;
  dev_t dev;
  ino_t ino;
};

std::mutex g_written_mu;  // guards the two lists below

std::vector<Remembered>& written() {
  static std::vector<Remembered>& files = *new std::vector<Remembered>;
  return files;
}

// The regular files looked at for reading, by device and inode.
std::vector<std::pair<dev_t, ino_t>>& looked_at() {
  static std::vector<std::pair<dev_t, ino_t>>& files = *new std::vector<std::pair<dev_t, ino_t>>;
  return files;
}

void remember_looked_at(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(g_written_mu);
  auto& files = looked_at();
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (std::find(files.begin(), files.end(), id) == files.end()) files.push_back(id);
}

CoreError cannot_read_error(const std::filesystem::path& path, int err) {
  const IoError sys = IoError::from_errno(err);
  return CoreError::io(IoError{"cannot read " + path.string() + ": " + sys.message, err});
}

CoreError not_regular(const std::filesystem::path& path) {
  return CoreError::io(IoError{"'" + path.string() + "' is not a regular file", 0});
}

bool readable_kind(mode_t mode, bool streams) {
  return S_ISREG(mode) || (streams && (S_ISFIFO(mode) || S_ISSOCK(mode)));
}

// The kind of `st` as a read of it is judged: an error, or none.
std::optional<CoreError> refusal(const std::filesystem::path& path, const struct stat& st, bool streams) {
  if (S_ISDIR(st.st_mode)) return cannot_read_error(path, EISDIR);
  if (!readable_kind(st.st_mode, streams)) return not_regular(path);
  return std::nullopt;
}

}  // namespace

ReadFd::~ReadFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path read_target(const std::filesystem::path& path, ReadSource source) {
  if (source == ReadSource::FileOrStream && path.native() == "-") return "/dev/stdin";
  return path;
}

CoreResult<ReadFd> open_for_reading(const std::filesystem::path& path, ReadSource source) {
  const bool streams = source == ReadSource::FileOrStream;
  const std::filesystem::path target = read_target(path, source);
  // Look before opening: opening a device can have effects of its own, and
  // opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail(cannot_read_error(path, errno));
  if (auto refused = refusal(path, st, streams)) return fail(std::move(*refused));
  remember_looked_at(st);
  if (auto ok = check_not_written(path, st); !ok) return fail(std::move(ok.error()));
  const bool regular = S_ISREG(st.st_mode);
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
  if (fd < 0) return fail(cannot_read_error(path, errno));
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(cannot_read_error(path, err));
  }
  ReadFd opened(fd, now);
  // What was opened is judged again: the path may have been replaced
  // between the look and the open.
  if (auto refused = refusal(path, now, streams && !regular)) return fail(std::move(*refused));
  if (auto ok = check_not_written(path, now); !ok) return fail(std::move(ok.error()));
  if (regular) {
    // Reads of a regular file do not block anyway; the flag is cleared so
    // that the descriptor behaves as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return opened;
}

void set_files_to_write(const std::vector<FileToWrite>& files) {
  std::vector<Remembered> remembered;
  for (const FileToWrite& f : files) {
    struct stat st {};
    if (::stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remembered.push_back({f.label, st.st_dev, st.st_ino});
  }
  std::lock_guard<std::mutex> lock(g_written_mu);
  written() = std::move(remembered);
}

bool read_by_this_command(const std::filesystem::path& path) {
  struct stat st {};
  // A path through a folder not made yet names the file it will land on.
  if (::stat(landing_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard<std::mutex> lock(g_written_mu);
  const auto& files = looked_at();
  return std::find(files.begin(), files.end(), std::pair<dev_t, ino_t>{st.st_dev, st.st_ino}) != files.end();
}

CoreResult<void> check_not_written(const std::filesystem::path& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
  std::lock_guard<std::mutex> lock(g_written_mu);
  for (const Remembered& w : written()) {
    if (w.dev == st.st_dev && w.ino == st.st_ino) {
      return fail(CoreError::io(IoError{
          w.label + " is the file '" + path.string() + "' that the command reads; writing there would replace it", 0}));
    }
  }
  return {};
}

}  // namespace qx::core
