// Whole-file reading and the atomic write; see files.hpp.
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/live_temporaries.hpp"
#include "core/text_utf8.hpp"

namespace qx::core {

namespace {

std::atomic<files_testing::RenameFn> g_rename{nullptr};

std::mutex g_observer_mu;
std::atomic<bool> g_observing{false};

// Made by the first observer set (a run that sets none does not build it)
// and never destroyed, so that a read while the process exits still finds
// it.
ReadObserver& read_observer() {
  static ReadObserver& o = *new ReadObserver;
  return o;
}

void tell_observer(const std::filesystem::path& path, std::string_view bytes) {
  if (!g_observing.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_observer_mu);
  if (read_observer()) read_observer()(path, bytes);
}

// The system's error with the path it concerns: "cannot read {path}: {text}".
CoreError path_error(std::string_view what, const std::filesystem::path& path, int err) {
  const IoError sys = IoError::from_errno(err);
  return CoreError::io(IoError{std::string(what) + " " + path.string() + ": " + sys.message, err});
}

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

CoreError custom_io_error(std::string message) { return CoreError::io(IoError{std::move(message), 0}); }

// Reads a stream of unknown length into `out`. The bytes are gathered in
// blocks and joined once at the end, so that a stream that never ends (a FIFO
// fed from /dev/zero) stops at the limit having held no more than the limit:
// a buffer grown by doubling would hold one and a half times as much while it
// moves. An error is the errno of a failed read, or 0 for passing the limit.
template <class Buffer>
std::expected<void, int> read_stream(int fd, Buffer& out, std::uint64_t max_bytes) {
  constexpr std::size_t kFirstBlock = 64 * 1024;
  constexpr std::size_t kLargestBlock = 64 * 1024 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<Block> blocks;
  std::uint64_t total = 0;
  std::size_t next = kFirstBlock;
  for (;;) {
    // One byte over the limit is enough to tell that the limit is passed.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(next, max_bytes + 1 - total));
    Block block{std::make_unique_for_overwrite<char[]>(want), 0};
    while (block.size < want) {
      const ssize_t n = ::read(fd, block.bytes.get() + block.size, want - block.size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) break;
      block.size += static_cast<std::size_t>(n);
    }
    total += block.size;
    const bool at_end = block.size < want;
    blocks.push_back(std::move(block));
    if (total > max_bytes) return std::unexpected(0);
    if (at_end) break;
    next = std::min(next * 2, kLargestBlock);
  }
  out.resize(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (auto& block : blocks) {
    std::memcpy(reinterpret_cast<char*>(out.data()) + at, block.bytes.get(), block.size);
    at += block.size;
    block.bytes.reset();
  }
  return {};
}

// Reads the whole file into `out` (a std::string or a byte vector): a regular
// file or a stream, never more than `max_bytes`.
template <class Buffer>
CoreResult<void> read_whole(const std::filesystem::path& path, Buffer& out, std::uint64_t max_bytes,
                            ReadSource source) {
  auto opened = open_for_reading(path, source);
  if (!opened) return fail(std::move(opened.error()));
  const ReadFd& fd = *opened;
  const struct stat& st = fd.status();
  const auto too_large = [&] {
    return fail(custom_io_error("'" + path.string() + "' is larger than the " + describe_byte_limit(max_bytes) +
                                " limit for a document read whole"));
  };
  if (!S_ISREG(st.st_mode)) {
    if (auto r = read_stream(fd.get(), out, max_bytes); !r) {
      return r.error() == 0 ? too_large() : fail(path_error("cannot read", path, r.error()));
    }
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  // The size is a hint only (a file may still grow); reading goes to EOF.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  // Read straight into the buffer's spare room, growing it geometrically but
  // never past one byte over the limit; the final size is trimmed at the end.
  std::size_t used = 0;
  if (out.size() < out.capacity()) out.resize(out.capacity());
  for (;;) {
    if (used == out.size()) {
      out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(out.size() * 2, 65536), max_bytes + 1)));
    }
    const ssize_t n = ::read(fd.get(), reinterpret_cast<char*>(out.data()) + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_error("cannot read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) return too_large();
  }
  out.resize(used);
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

// A large file written whole: from kHandOverFrom bytes on, the writing
// moves to threads of its own, one that writes the producer's text to the
// file in buffers of kBufferBytes and one that makes the file's data durable
// (fdatasync) whenever kSyncRun more bytes have been written. The producer
// then only makes text. Left to the closing fsync, a document of a gigabyte
// would still be all in the system's cache (and the disk's) at the end, and
// the fsync would wait for the disk to take the whole of it; written on the
// producer's thread, its copy into the cache would add to the time of
// making it. A small file never starts the threads.
constexpr std::size_t kHandOverFrom = std::size_t{16} << 20;
constexpr std::size_t kBufferBytes = std::size_t{4} << 20;
constexpr std::size_t kBuffers = 4;
constexpr std::size_t kSyncRun = std::size_t{32} << 20;

// Calls fdatasync on its own thread whenever kSyncRun more bytes have been
// written.
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd), thread_([this] { run(); }) {}
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync() { finish(); }

  // The file now holds `bytes` bytes.
  void written(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      written_ = bytes;
    }
    wake_.notify_one();
  }
  // Stops the thread (an fdatasync under way ends first); the errno of a
  // failed fdatasync, or 0.
  int finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    return err_;
  }

 private:
  void run() {
    std::size_t synced = 0;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || written_ - synced >= kSyncRun; });
      if (done_) return;
      const std::size_t target = written_;
      lock.unlock();
      const int err = ::fdatasync(fd_) != 0 ? errno : 0;
      lock.lock();
      if (err != 0) {
        err_ = err;
        return;
      }
      synced = target;
    }
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::size_t written_ = 0;
  bool done_ = false;
  int err_ = 0;  // read after the thread has ended
  std::thread thread_;
};

// Writes the text handed to it to the file on its own thread, from a few
// buffers the producer fills in turn, with a BackgroundSync behind it.
class BackgroundWriter {
 public:
  BackgroundWriter(int fd, std::size_t written) : fd_(fd), written_(written), sync_(fd) {
    for (std::size_t i = 0; i < kBuffers; ++i) {
      free_.push_back(std::make_unique<std::string>());
      free_.back()->reserve(kBufferBytes);
    }
    thread_ = std::thread([this] { run(); });
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() { finish(); }

  // Takes a copy of the piece; false once a write has failed.
  bool add(std::string_view piece) {
    while (!piece.empty()) {
      if (!current_ && !take_free()) return false;
      const std::size_t n = std::min(kBufferBytes - current_->size(), piece.size());
      current_->append(piece.data(), n);
      piece.remove_prefix(n);
      if (current_->size() == kBufferBytes) queue_current();
    }
    return true;
  }

  // Writes what is left and stops both threads; the first failure's errno,
  // or 0.
  int finish() {
    if (thread_.joinable()) {
      if (current_ && !current_->empty()) queue_current();
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      wake_writer_.notify_one();
      thread_.join();
    }
    const int sync_err = sync_.finish();
    return err_ != 0 ? err_ : sync_err;
  }

 private:
  bool take_free() {
    std::unique_lock<std::mutex> lock(mu_);
    wake_producer_.wait(lock, [this] { return !free_.empty() || err_ != 0; });
    if (err_ != 0) return false;
    current_ = std::move(free_.back());
    free_.pop_back();
    return true;
  }
  void queue_current() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(current_));
    }
    wake_writer_.notify_one();
  }
  void run() {
    for (;;) {
      std::unique_ptr<std::string> buffer;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_writer_.wait(lock, [this] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        buffer = std::move(full_.front());
        full_.erase(full_.begin());
      }
      const bool ok = write_all(fd_, reinterpret_cast<const std::uint8_t*>(buffer->data()), buffer->size());
      const int err = ok ? 0 : errno;
      written_ += buffer->size();
      if (ok) sync_.written(written_);
      buffer->clear();
      {
        std::lock_guard<std::mutex> lock(mu_);
        free_.push_back(std::move(buffer));
        if (!ok) err_ = err;
      }
      wake_producer_.notify_one();
      if (!ok) return;
    }
  }

  int fd_;
  std::size_t written_;  // the writer thread's
  BackgroundSync sync_;
  std::mutex mu_;
  std::condition_variable wake_writer_;
  std::condition_variable wake_producer_;
  std::vector<std::unique_ptr<std::string>> free_;
  std::vector<std::unique_ptr<std::string>> full_;  // in the order to write
  std::unique_ptr<std::string> current_;            // the producer's, outside the lock
  bool done_ = false;
  int err_ = 0;  // guarded by mu_
  std::thread thread_;
};

// The producer's pieces written to fd in order; false (with errno set) when a
// write failed. With `hand_over`, a large file's writing moves to a
// BackgroundWriter.
bool write_pieces(int fd, const TextProducer& produce, bool hand_over) {
  int err = 0;
  std::size_t written = 0;
  std::optional<BackgroundWriter> background;
  const bool ok = produce([&](std::string_view piece) {
    if (background) return background->add(piece);
    if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())) {
      err = errno;
      return false;
    }
    written += piece.size();
    if (hand_over && written >= kHandOverFrom) background.emplace(fd, written);
    return true;
  });
  if (background) err = background->finish();
  if (!ok || err != 0) {
    errno = err != 0 ? err : EIO;
    return false;
  }
  return true;
}

}  // namespace

CoreResult<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes, ReadSource source) {
  std::string text;
  if (auto r = read_whole(path, text, max_bytes, source); !r) return fail(std::move(r.error()));
  // Named as the system's errors are: a command may read several files.
  if (!is_well_formed_utf8(text)) {
    return fail(CoreError::io(IoError{"cannot read " + path.string() + ": stream did not contain valid UTF-8", 0}));
  }
  tell_observer(path, text);
  return text;
}

CoreResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                      ReadSource source) {
  std::vector<std::uint8_t> bytes;
  if (auto r = read_whole(path, bytes, max_bytes, source); !r) return fail(std::move(r.error()));
  tell_observer(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return bytes;
}

std::string describe_byte_limit(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  std::uint64_t value = bytes;
  while (unit + 1 < std::size(kUnits) && value >= 1024 && value % 1024 == 0) {
    value /= 1024;
    ++unit;
  }
  return std::to_string(value) + " " + kUnits[unit];
}

namespace {

std::atomic<files_testing::WritableFn> g_writable{nullptr};

CoreError write_error(const std::filesystem::path& path, int err) { return path_error("cannot write", path, err); }

// Whether the process may write the existing file `path`, judged with its
// effective ids as open(2) would (so the superuser may, as a shell redirect
// lets it).
// 0 when it may, else the errno that says why (EACCES, EROFS).
int may_write(const std::filesystem::path& path) {
  if (const auto fn = g_writable.load()) return fn(path.c_str()) ? 0 : EACCES;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Streams the bytes into what is already open at `path` (a terminal, a pipe,
// a FIFO, a device): nothing is created, truncated or replaced.
CoreResult<void> write_into_stream(const std::filesystem::path& path, const TextProducer& produce) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(write_error(path, errno));
  if (!write_pieces(fd.get(), produce, false)) return fail(write_error(path, errno));
  if (fd.close() != 0) return fail(write_error(path, errno));
  return {};
}

// Writes a temporary beside `path` and renames it over `path`. `existing` is
// the regular file being replaced, or null when there is none. A file that
// cannot be replaced whole (no temporary can be made beside it) is left as
// it is: truncating it in place would lose it on a full disk or a crash.
CoreResult<void> replace_whole(const std::filesystem::path& path, const TextProducer& produce,
                               const struct stat* existing) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string base = path.filename().native();

  if (existing != nullptr) {
    if (const int err = may_write(path); err != 0) return fail(write_error(path, err));
  }
  // What an earlier write of this target that was killed outright left.
  remove_stale_temporaries(dir, base);

  // A fresh name in the same directory, so the rename never crosses devices.
  // It is registered before it is made: a signal from then on removes it.
  std::filesystem::path tmp;
  std::optional<LiveTemporary> live;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    tmp = dir / temporary_name(base, ::getpid(), counter.fetch_add(1));
    live.reset();
    live.emplace(tmp);
    raw_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) {
      const int err = errno;
      if (existing == nullptr) return fail(write_error(path, err));
      const IoError sys = IoError::from_errno(err);
      return fail(CoreError::io(IoError{"cannot write " + path.string() + ": no temporary file can be made in " +
                                            dir.string() + " to replace it whole: " + sys.message,
                                        err}));
    }
  }
  if (raw_fd < 0) return fail(write_error(path, EEXIST));
  Fd fd(raw_fd);

  auto give_up = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(write_error(path, err));
  };
  if (!write_pieces(fd.get(), produce, true)) return give_up(errno);
  if (existing != nullptr) {
    // The replacement keeps the old file's owner (where we may set it) and
    // mode; the owner first, as a change of owner can clear mode bits.
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
    }
    if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) return give_up(errno);
  }
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  hold_temporary_for_testing();
  const auto rename_fn = g_rename.load();
  const int rc = rename_fn ? rename_fn(tmp.c_str(), path.c_str()) : std::rename(tmp.c_str(), path.c_str());
  if (rc != 0) return give_up(errno);
  return {};
}

}  // namespace

CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomic_pieces(path, [bytes](const std::function<bool(std::string_view)>& emit) {
    return emit(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

CoreResult<void> write_file_atomic_pieces(const std::filesystem::path& path, const TextProducer& produce) {
  // What the path finally names, links followed: a stream already open there
  // (a terminal, a pipe behind /dev/stdout, a FIFO, /dev/null) is written
  // into, whatever chain of links leads to it.
  struct stat final_st {};
  if (::stat(path.c_str(), &final_st) == 0) {
    if (S_ISDIR(final_st.st_mode)) return fail(write_error(path, EISDIR));
    if (!S_ISREG(final_st.st_mode)) return write_into_stream(path, produce);
  }
  std::filesystem::path target = path;
  // Follow a chain of symbolic links to the file they name (40 links at most,
  // as the system allows), so the link stays and its target gets the bytes.
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return replace_whole(target, produce, nullptr);
      return fail(write_error(target, errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops >= 40) return fail(write_error(path, ELOOP));
      std::error_code ec;
      const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
      if (ec) return fail(write_error(target, ec.value()));
      target = link.is_absolute() ? link : target.parent_path() / link;
      continue;
    }
    if (S_ISREG(st.st_mode)) return replace_whole(target, produce, &st);
    if (S_ISDIR(st.st_mode)) return fail(write_error(target, EISDIR));
    return write_into_stream(target, produce);
  }
}

CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void set_read_observer(ReadObserver observer) {
  std::lock_guard<std::mutex> lock(g_observer_mu);
  read_observer() = std::move(observer);
  g_observing.store(static_cast<bool>(read_observer()), std::memory_order_release);
}

namespace files_testing {

void set_rename_for_testing(RenameFn fn) { g_rename.store(fn); }

void set_writable_for_testing(WritableFn fn) { g_writable.store(fn); }

}  // namespace files_testing

}  // namespace qx::core
