// Whole-file reading and the atomic write; see files.hpp.
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/text_utf8.hpp"

namespace qx::core {

namespace {

std::atomic<files_testing::RenameFn> g_rename{nullptr};

CoreError io_error(int err) { return CoreError::io(IoError::from_errno(err)); }

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close error (a deferred write error shows here).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads the whole file into `out` (a std::string or a byte vector).
template <class Buffer>
CoreResult<void> read_whole(const std::filesystem::path& path, Buffer& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_error(EISDIR));
  // The size is a hint only (files may grow or be special); reading goes to EOF.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return {};
}

bool write_all(int fd, const std::uint8_t* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CoreResult<std::string> read_file_text(const std::filesystem::path& path) {
  std::string text;
  if (auto r = read_whole(path, text); !r) return fail(std::move(r.error()));
  if (!is_well_formed_utf8(text)) return fail(CoreError::io(IoError{"stream did not contain valid UTF-8", 0}));
  return text;
}

CoreResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  if (auto r = read_whole(path, bytes); !r) return fail(std::move(r.error()));
  return bytes;
}

CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary's name starts with the target's, cut so that it stays
  // within the usual 255-byte limit of a file name.
  const std::string base = path.filename().native().substr(0, 200);

  // A fresh name in the same directory, so the rename never crosses devices.
  std::filesystem::path tmp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    tmp = dir / ("." + base + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
    raw_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) return fail(io_error(errno));
  }
  if (raw_fd < 0) return fail(io_error(EEXIST));
  Fd fd(raw_fd);

  auto give_up = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(io_error(err));
  };
  if (!write_all(fd.get(), bytes.data(), bytes.size())) return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  const auto rename_fn = g_rename.load();
  const int rc = rename_fn ? rename_fn(tmp.c_str(), path.c_str()) : std::rename(tmp.c_str(), path.c_str());
  if (rc != 0) return give_up(errno);
  return {};
}

CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace files_testing {

void set_rename_for_testing(RenameFn fn) { g_rename.store(fn); }

}  // namespace files_testing

}  // namespace qx::core
