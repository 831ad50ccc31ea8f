// The download cache and archive preparation; see download.hpp.
#include "hepdata/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <system_error>

#include "core/log.hpp"
#include "core/sha256.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qx_hepdata::download";

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a download cannot distort
// the timings.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The response body, written to a new temporary file beside the archive and
// renamed over it by commit(); removed when the transfer does not complete.
class ArchiveFileSink final : public BodySink {
 public:
  ArchiveFileSink(fs::path dir, fs::path archive) : dir_(std::move(dir)), archive_(std::move(archive)) {}
  // Not copyable: a copy would close the same descriptor and unlink the same temporary file a
  // second time.
  ArchiveFileSink(const ArchiveFileSink&) = delete;
  ArchiveFileSink& operator=(const ArchiveFileSink&) = delete;
  // Cleans up whatever commit() did not finish. After a successful commit fd_ is -1 and temp_ is
  // empty, so nothing is touched; on an early return from the download the partial file goes here.
  ~ArchiveFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  std::expected<void, core::ErrorChain> begin() override {
    // A new name each time (never an existing file or link), created with
    // the usual permissions of a new file.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      const std::string name = ".download.partial." + std::to_string(::getpid()) + "." + std::to_string(random());
      const fs::path temp = dir_ / name;
      // O_EXCL makes the call fail if the name exists, even as a dangling link, and the umask
      // narrows the 0666.
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        temp_ = temp.native();
        return {};
      }
      // Only a name clash is worth another try, with a new random number; other errors end at
      // once. Attempts run from 0 to 16, so the 17th clash in a row is reported.
      if (errno != EEXIST || attempt >= 16) return std::unexpected(create_error(errno));
    }
  }

  // Loops because write() may take only part of the piece: if 4 of 10 bytes are taken, p moves on
  // by 4 and left drops to 6. A call interrupted by a signal is repeated with the same bytes.
  std::expected<void, core::ErrorChain> write(std::span<const std::uint8_t> piece) override {
    const std::uint8_t* p = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(write_error(errno));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // Makes the complete file the archive.
  Result<void> commit() {
    // Without an earlier begin() there is no temporary file yet; an empty one is created so that
    // the rename has a source.
    if (fd_ < 0) {
      if (auto ok = begin(); !ok) return ok;
    }
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the descriptor again if
    // close() reports an error.
    fd_ = -1;
    // Some file systems report a failed write only at close, so this result decides whether the
    // file may become the archive.
    if (::close(fd) != 0) return std::unexpected(write_error(errno));
    // The temporary file lies in the archive's own directory, so the rename stays within one file
    // system and replaces an older archive in one step. If it fails, temp_ is still set and the
    // destructor removes the file.
    if (::rename(temp_.c_str(), archive_.c_str()) != 0) return std::unexpected(write_error(errno));
    temp_.clear();
    return {};
  }

 private:
  core::ErrorChain create_error(int err) const {
    return with_cause("failed to create archive file: " + path_text(archive_), core::ErrorChain(os_error_text(err)));
  }
  core::ErrorChain write_error(int err) const {
    return with_cause("failed to write archive file: " + path_text(archive_), core::ErrorChain(os_error_text(err)));
  }

  fs::path dir_;
  fs::path archive_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace

Result<bool> is_cached(const fs::path& archive) {
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) {
    // Only these two mean "not there". Others, such as a denied search permission, are errors, so
    // an unreadable cache is not mistaken for an empty one.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail_with(os_error_text(errno));
  }
  // An empty file does not count, so an answer without a body, though committed, is fetched again
  // on the next run.
  return S_ISREG(st.st_mode) && st.st_size > 0;
}

// Expects a slug from dataset_slug(): an absolute path on the right of "/" would replace cache_dir
// altogether.
fs::path cached_archive_path(const fs::path& cache_dir, std::string_view slug) { return cache_dir / slug / "download"; }

Result<void> require_offline_source(const ManifestDataset& dataset, const fs::path& cache_dir) {
  auto slug = dataset_slug(dataset.id);
  if (!slug) return std::unexpected(slug.error());
  const fs::path archive = cached_archive_path(cache_dir, *slug);
  auto cached = is_cached(archive);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) {
    return fail_with("offline mode requested, but cached download is missing for " + dataset.id + " at " +
                     path_text(archive));
  }
  return {};
}

Result<std::string> dataset_slug(std::string_view id) {
  std::string slug(id);
  for (char& c : slug) {
    if (c == '/') c = '_';
  }
  // Tested after the replacement: "a/b" becomes "a_b" and "../x" becomes the plain name ".._x",
  // while ".." has no slash to replace and is refused.
  if (slug.empty() || slug == "." || slug == ".." || slug.find('\0') != std::string::npos) {
    return fail_with("refusing HEPData dataset id '" + std::string(id) +
                     "': its directory name must be one plain entry (not empty, \".\" or \"..\")");
  }
  return slug;
}

Result<std::string> hepdata_file_sha256(const fs::path& path) {
  // Opened only to give an open failure its own message with the path; the digest below opens the
  // file by itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        with_cause("failed to open file for sha256: " + path_text(path), core::ErrorChain(os_error_text(errno))));
  }
  ::close(fd);
  auto digest = core::sha256_file_hex(path);
  if (!digest) return std::unexpected(chain_of(digest.error()));
  return std::move(*digest);
}

Result<PreparedArchive> download_hepdata_archive(const ManifestDataset& dataset, const fs::path& cache_dir,
                                                 bool offline, HttpFetcher& fetcher, const ExtractLimits& limits,
                                                 const PrepareOptions& options) {
  // Started before the lock is taken, so archive_prepare_s includes the time spent waiting for
  // another import.
  const auto start = Clock::now();
  auto slug = dataset_slug(dataset.id);
  if (!slug) return std::unexpected(slug.error());
  const fs::path dir = cache_dir / *slug;
  const fs::path archive = cached_archive_path(cache_dir, *slug);
  const fs::path extracted = dir / "extracted";
  std::error_code ec;
  // The directory must exist before it can be locked; one that is already there is no error.
  fs::create_directories(dir, ec);
  if (ec) return fail_with(os_error_text(ec.value()));

  PreparedArchive out;
  // Taken before the cache test: another import may be writing the archive.
  auto lock = core::FolderLock::acquire(dir, options.cancelled);
  if (!lock) return std::unexpected(with_cause("failed to lock the HEPData cache " + path_text(dir), chain_of(lock.error())));
  out.lock = std::make_shared<core::FolderLock>(std::move(*lock));
  out.extracted_dir = extracted;
  out.archive.url = dataset.doi;
  out.archive.path = path_text(archive);
  // Tested under the lock, so an archive that another import completed while this one waited is
  // used instead of being fetched again.
  auto cached = is_cached(archive);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    out.archive.mode = "cached";
    out.archive.cached = true;
  } else {
    if (offline) {
      // Repeats the test to get the shared "missing" message. If the archive has turned up since
      // the first test, this succeeds and the next line reports the change.
      if (auto ok = require_offline_source(dataset, cache_dir); !ok) return std::unexpected(ok.error());
      return fail_with("cached download of " + dataset.id + " changed while it was checked: " + path_text(archive));
    }
    const auto download_start = Clock::now();
    core::log::debug(kTarget, "downloading HEPData bundle", {{"url", dataset.doi}});
    ArchiveFileSink sink(dir, archive);
    if (auto got = fetcher.get(dataset.doi, sink); !got) {
      // The sink's own errors already name the archive file, so they are passed on without the
      // "failed to download" prefix.
      if (got.error().kind == FetchFailure::Kind::Sink) return std::unexpected(std::move(got.error().error));
      return std::unexpected(with_cause("failed to download HEPData bundle: " + dataset.doi, got.error().error));
    }
    if (auto ok = sink.commit(); !ok) return std::unexpected(ok.error());
    out.timings.download_s = seconds_since(download_start);
    out.archive.mode = "network";
    out.archive.cached = false;
  }

  // Links are not followed, so a dangling link named "extracted" is found too, and remove_all()
  // deletes a link itself, not its target.
  if (fs::symlink_status(extracted, ec).type() != fs::file_type::not_found) {
    fs::remove_all(extracted, ec);
    if (ec) return fail_with(os_error_text(ec.value()));
  }
  // One budget serves both extraction steps, so the limits hold for the dataset as a whole: 600
  // outer and 500 nested members count as 1100.
  ExtractBudget budget(limits, options.cancelled);
  if (options.wanted) budget.want_only(*options.wanted);
  // A failed extraction takes its partial output with it.
  const auto discard = [&](core::ErrorChain error) -> Result<PreparedArchive> {
    // Kept apart from the extraction's error, so that a failed removal does not hide the reason
    // the caller needs.
    std::error_code removal;
    fs::remove_all(extracted, removal);
    return std::unexpected(std::move(error));
  };
  const auto extract_start = Clock::now();
  if (auto ok = extract_archive(archive, extracted, budget); !ok) return discard(ok.error());
  out.timings.extract_archive_s = seconds_since(extract_start);
  const auto nested_start = Clock::now();
  // Works on the files the outer extraction has just written, so it must come second.
  if (auto ok = extract_nested_archives(extracted, budget); !ok) return discard(ok.error());
  out.timings.extract_nested_archives_s = seconds_since(nested_start);
  out.left_packed.assign(budget.left_packed().begin(), budget.left_packed().end());
  out.timings.archive_prepare_s = seconds_since(start);

  auto digest = hepdata_file_sha256(archive);
  if (!digest) return std::unexpected(digest.error());
  out.archive.sha256 = std::move(*digest);
  return out;
}

}  // namespace qx::hepdata
