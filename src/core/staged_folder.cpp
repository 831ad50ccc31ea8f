// Staging a folder and moving it into place; see staged_folder.hpp.
#include "core/staged_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/live_temporaries.hpp"
#include "core/log.hpp"

namespace qx::core {

namespace {

namespace fs = std::filesystem;

std::atomic<files_testing::RenameFn> g_folder_rename{nullptr};

int rename_path(const fs::path& from, const fs::path& to) {
  const auto fn = g_folder_rename.load();
  return fn ? fn(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
}

CoreError os_error(int err, std::string_view what, const fs::path& path) {
  const IoError sys = IoError::from_errno(err);
  return CoreError::io(IoError{std::string(what) + " " + path.string() + ": " + sys.message, err});
}

// One change move_into made to the destination, in the order made.
struct Change {
  enum class Kind : std::uint8_t { Placed, SetAside, MadeDir };
  Kind kind;
  fs::path at;     // the destination path
  fs::path from{};  // Placed: the staged path; SetAside: where the old entry waits
};

// Puts the destination back as it was: the changes undone, the last first.
// Returns the paths that could not be put back.
std::vector<fs::path> undo(const std::vector<Change>& changes) {
  std::vector<fs::path> stuck;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    int rc = 0;
    switch (it->kind) {
      case Change::Kind::Placed: rc = rename_path(it->at, it->from); break;
      case Change::Kind::SetAside: rc = rename_path(it->from, it->at); break;
      case Change::Kind::MadeDir: rc = ::rmdir(it->at.c_str()); break;
    }
    if (rc != 0) stuck.push_back(it->at);
  }
  return stuck;
}

// The journal of a move_into, kept in the staging directory so that a run
// killed halfway (SIGKILL, a power cut aside) can be undone by the next one.
// Each change is written down before it is made; a line holds a kind letter
// and one or two length-prefixed paths: "P 4:name\n" (placed at target/name
// from stage/name), "A 10:.previous.X/0 4:name\n" (target/name set aside to
// stage/.previous.X/0), "D 8:channels\n" (directory made at
// target/channels), and "C\n" once the commit is complete. Written with
// one write(2) per line and no fsync: what a killed process wrote is kept by
// the kernel.
constexpr const char* kJournal = ".commit-journal";

std::string journal_field(const fs::path& p) { return std::to_string(p.native().size()) + ":" + p.native(); }

void journal_line(int fd, const std::string& line) {
  if (fd < 0) return;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Reads one length-prefixed field at `at` (past a blank); false when the
// text is cut or malformed.
bool read_journal_field(const std::string& text, std::size_t& at, fs::path& out) {
  if (at < text.size() && text[at] == ' ') ++at;
  const std::size_t colon = text.find(':', at);
  if (colon == std::string::npos || colon == at) return false;
  std::size_t length = 0;
  for (std::size_t i = at; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9' || length > (std::size_t{1} << 20)) return false;
    length = length * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  if (colon + 1 + length > text.size()) return false;
  out = fs::path(text.substr(colon + 1, length));
  at = colon + 1 + length;
  return true;
}

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The changes the journal records that were made, in the order made; a
// change written down but not made (the run was killed in between) is left
// out. `complete` tells whether the commit had finished.
std::vector<Change> journalled_changes(const fs::path& stage, const fs::path& target, bool& complete) {
  complete = false;
  std::vector<Change> changes;
  std::string text;
  {
    std::ifstream in(stage / kJournal, std::ios::binary);
    if (!in) return changes;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const char kind = text[at++];
    fs::path first;
    fs::path second;
    if (kind == 'C') {
      complete = true;
    } else if (kind == 'P' && read_journal_field(text, at, first)) {
      if (!exists_nofollow(stage / first) && exists_nofollow(target / first)) {
        changes.push_back({Change::Kind::Placed, target / first, stage / first});
      }
    } else if (kind == 'A' && read_journal_field(text, at, first) && read_journal_field(text, at, second)) {
      if (exists_nofollow(stage / first)) changes.push_back({Change::Kind::SetAside, target / second, stage / first});
    } else if (kind == 'D' && read_journal_field(text, at, first)) {
      struct stat st {};
      if (::lstat((target / first).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        changes.push_back({Change::Kind::MadeDir, target / first});
      }
    } else {
      break;  // a line cut short by the kill
    }
    if (at >= text.size() || text[at] != '\n') break;
    ++at;
  }
  return changes;
}

// The staging directory opened and locked for as long as its writer lives:
// the lock tells a later run that the stage is in use, and goes with the
// process however it ends. -1 when the directory cannot be opened; a file
// system without locks leaves the descriptor unlocked.
int lock_stage(const fs::path& dir, bool& locked) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  return fd;
}

// Whether the directory open at `fd` is still the one at `path`.
bool still_at(int fd, const fs::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

}  // namespace

bool is_stage_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  return rest.size() == 6 || (rest.size() == kNewStageTag.size() + 6 && rest.starts_with(kNewStageTag));
}

std::string recovery_message(std::string_view writer, const AbandonedStage& stage) {
  const std::string head = "an interrupted " + std::string(writer) + " left " + stage.dir.string() + ": ";
  if (stage.committed) return head + "its files were all in place; removed it";
  if (stage.put_back > 0) return head + "put the earlier files back in place and removed it";
  return head + "nothing of it was in place; removed it";
}

CoreResult<void> recover_abandoned_stages(const fs::path& parent, std::string_view prefix, const fs::path& target,
                                          std::string_view writer, std::string_view log_target) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(parent, ec))) return {};
  auto found = StagedFolder::recover_abandoned(parent, prefix, target);
  if (!found) return fail(std::move(found.error()));
  for (const AbandonedStage& stage : *found) log::warn(log_target, recovery_message(writer, stage));
  return {};
}

CoreResult<std::vector<AbandonedStage>> StagedFolder::recover_abandoned(const fs::path& parent, std::string_view prefix,
                                                                         const fs::path& target) {
  std::vector<AbandonedStage> found;
  std::error_code ec;
  std::vector<fs::path> candidates;
  std::vector<fs::path> fresh;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
      candidates.push_back(it->path());
    } else if (is_stage_name(name, prefix)) {
      fresh.push_back(it->path());
    }
  }
  if (ec) return fail(os_error(ec.value(), "cannot list", parent));
  // An unlocked stage under its new name is empty: its writer died before
  // naming it, or is about to lock it. It is removed without a word (there
  // is nothing of it to tell or put back; a writer that is just making it
  // takes another name when it finds it gone).
  for (const fs::path& stage : fresh) {
    bool locked = false;
    const int fd = lock_stage(stage, locked);
    if (fd < 0) continue;
    if (locked && still_at(fd, stage)) ::rmdir(stage.c_str());
    ::close(fd);
  }
  for (const fs::path& stage : candidates) {
    bool locked = false;
    const int fd = lock_stage(stage, locked);
    if (fd < 0) continue;
    if (!locked || !still_at(fd, stage)) {
      // In use by a live writer, or no locks to tell: left alone. A stage
      // whose writer removed it as it ended, between the listing and the
      // lock, is gone.
      ::close(fd);
      continue;
    }
    AbandonedStage abandoned{stage};
    bool complete = false;
    const std::vector<Change> changes = journalled_changes(stage, target, complete);
    abandoned.committed = complete;
    if (!complete && !changes.empty()) {
      const std::vector<fs::path> stuck = undo(changes);
      abandoned.put_back = changes.size() - stuck.size();
      if (!stuck.empty()) {
        ::close(fd);
        std::string list;
        for (const fs::path& p : stuck) list += (list.empty() ? "" : ", ") + p.string();
        return fail(CoreError::io(IoError{"cannot put back what the interrupted writer of " + stage.string() +
                                              " had moved: " + list,
                                          0}));
      }
    }
    fs::remove_all(stage, ec);
    ::close(fd);
    if (ec) return fail(os_error(ec.value(), "cannot remove", stage));
    found.push_back(std::move(abandoned));
  }
  return found;
}

// A stage is made under its new name (prefix, "new.", six characters) and
// locked before it takes its own name (prefix and the same six characters):
// a writer starting beside it, which clears every unlocked stage it finds,
// never sees one of its name that is not yet locked. The new name is taken
// again when a clearing writer held it for the moment (a lock that could not
// be had, the directory gone) or when the own name is taken.
CoreResult<StagedFolder> StagedFolder::create(const fs::path& parent, std::string_view prefix) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string pattern = (parent / (std::string(prefix) + std::string(kNewStageTag) + "XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(os_error(errno, "cannot create a staging directory in", parent));
    }
    const fs::path fresh(pattern);
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return fail(os_error(errno, "cannot open the staging directory", fresh));
    }
    // A file system without locks leaves the stage unlocked, as it leaves
    // every other; a lock held by someone else is a clearing writer's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      ::rmdir(fresh.c_str());
      continue;
    }
    const std::string name = fresh.filename().string();
    const fs::path own = parent / (std::string(prefix) + name.substr(name.size() - 6));
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, own.c_str(), RENAME_NOREPLACE) == 0) {
      StagedFolder stage{own};
      stage.lock_fd_ = fd;
      stage.live_ = std::make_unique<LiveStage>(own);
      return stage;
    }
    const int err = errno;
    ::close(fd);
    ::rmdir(fresh.c_str());
    if (err == ENOENT || err == EEXIST) continue;
    return fail(os_error(err, "cannot create a staging directory in", parent));
  }
  return fail(CoreError::io(IoError{"cannot create a staging directory in " + parent.string() + ": every name " +
                                        std::to_string(kAttempts) + " tries took was taken",
                                    EEXIST}));
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : dir_(std::move(other.dir_)),
      aside_(std::move(other.aside_)),
      aside_count_(other.aside_count_),
      gone_(other.gone_),
      lock_fd_(other.lock_fd_),
      journal_fd_(other.journal_fd_),
      live_(std::move(other.live_)) {
  other.gone_ = true;
  other.lock_fd_ = -1;
  other.journal_fd_ = -1;
}

StagedFolder::~StagedFolder() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
  if (!gone_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

CoreResult<void> StagedFolder::rename_to(const fs::path& target) {
  if (rename_path(dir_, target) != 0) return fail(os_error(errno, "cannot rename the staging directory to", target));
  gone_ = true;
  live_.reset();
  return {};
}

CoreResult<void> StagedFolder::remove() {
  if (gone_) return {};
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec) return fail(os_error(ec.value(), "cannot remove", dir_));
  gone_ = true;
  live_.reset();
  return {};
}

CoreResult<void> StagedFolder::move_into(const fs::path& target, std::span<const fs::path> names,
                                         const Cancelled& cancelled) {
  std::vector<Change> changes;
  // From here until the move is done or undone, a signal leaves the stage
  // to the next writer's recovery.
  struct Moving {
    LiveStage* live;
    explicit Moving(LiveStage* l) : live(l) {
      if (live) live->moving(true);
    }
    ~Moving() {
      if (live) live->moving(false);
    }
  } const moving(live_.get());
  if (journal_fd_ < 0) {
    journal_fd_ = ::open((dir_ / kJournal).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }
  const auto relative = [&](const fs::path& p) { return p.lexically_relative(target); };
  const auto staged = [&](const fs::path& p) { return p.lexically_relative(dir_); };
  // The old entry at `at` moved into the set-aside directory (made inside
  // the staging directory on first use, under a name no staged entry has).
  auto set_aside = [&](const fs::path& at) -> CoreResult<void> {
    if (!aside_) {
      std::string pattern = (dir_ / ".previous.XXXXXX").native();
      if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno, "cannot create a directory in", dir_));
      aside_ = fs::path(pattern);
    }
    const fs::path to = *aside_ / std::to_string(aside_count_++);
    journal_line(journal_fd_, "A " + journal_field(staged(to)) + " " + journal_field(relative(at)) + "\n");
    if (rename_path(at, to) != 0) return fail(os_error(errno, "cannot move aside", at));
    changes.push_back({Change::Kind::SetAside, at, to});
    return {};
  };
  // `dir` as a real directory: made when missing, a link there set aside.
  auto directory = [&](const fs::path& dir, const fs::path& wanted_by) -> CoreResult<void> {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      if (!S_ISLNK(st.st_mode)) {
        return invalid("cannot write " + wanted_by.string() + ": " + dir.string() + " exists and is not a directory");
      }
      if (auto ok = set_aside(dir); !ok) return ok;
    } else if (errno != ENOENT) {
      return fail(os_error(errno, "cannot inspect", dir));
    }
    journal_line(journal_fd_, "D " + journal_field(relative(dir)) + "\n");
    if (::mkdir(dir.c_str(), 0777) != 0) return fail(os_error(errno, "cannot create", dir));
    changes.push_back({Change::Kind::MadeDir, dir});
    return {};
  };
  auto place = [&](const fs::path& name) -> CoreResult<void> {
    if (name.empty() || name.is_absolute()) return invalid("cannot move `" + name.string() + "`: not a relative path");
    for (const fs::path& part : name) {
      if (part == ".." || part == ".") return invalid("cannot move `" + name.string() + "`: it leaves its folder");
    }
    const fs::path to = target / name;
    fs::path on_the_way = target;
    for (auto part = name.begin(); std::next(part) != name.end(); ++part) {
      on_the_way /= *part;
      if (cancelled && cancelled()) return fail(CoreError::io(IoError::from_errno(EINTR)));
      if (auto ok = directory(on_the_way, to); !ok) return ok;
    }
    if (cancelled && cancelled()) return fail(CoreError::io(IoError::from_errno(EINTR)));
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return invalid("cannot write " + to.string() + ": it is a directory");
      if (auto ok = set_aside(to); !ok) return ok;
    } else if (errno != ENOENT) {
      return fail(os_error(errno, "cannot inspect", to));
    }
    journal_line(journal_fd_, "P " + journal_field(name) + "\n");
    if (rename_path(dir_ / name, to) != 0) return fail(os_error(errno, "cannot write", to));
    changes.push_back({Change::Kind::Placed, to, dir_ / name});
    return {};
  };

  for (const fs::path& name : names) {
    auto ok = place(name);
    if (ok) continue;
    const std::vector<fs::path> stuck = undo(changes);
    // Undone here: the journal must not have a later run undo it again.
    if (journal_fd_ >= 0) {
      ::unlink((dir_ / kJournal).c_str());
      ::close(journal_fd_);
      journal_fd_ = -1;
    }
    // The stage holds only its own entries again.
    if (aside_ && ::rmdir(aside_->c_str()) == 0) {
      aside_.reset();
      aside_count_ = 0;
    }
    if (stuck.empty()) return ok;
    std::string list;
    for (const fs::path& p : stuck) list += (list.empty() ? "" : ", ") + p.string();
    const CoreError& e = ok.error();
    const std::string text = e.payload_text() + " (and could not put back " + list + ")";
    if (const IoError* io = e.as_io()) return fail(CoreError::io(IoError{text, io->code}));
    return invalid(text);
  }
  journal_line(journal_fd_, "C\n");
  return {};
}

namespace staged_folder_testing {

void set_rename_for_testing(files_testing::RenameFn fn) { g_folder_rename.store(fn); }

}  // namespace staged_folder_testing

}  // namespace qx::core
