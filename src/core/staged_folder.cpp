// Staging a folder and moving it into place; see staged_folder.hpp.
#include "core/staged_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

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

}  // namespace

CoreResult<StagedFolder> StagedFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno, "cannot create a staging directory in", parent));
  return StagedFolder(fs::path(pattern));
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : dir_(std::move(other.dir_)),
      aside_(std::move(other.aside_)),
      aside_count_(other.aside_count_),
      gone_(other.gone_) {
  other.gone_ = true;
}

StagedFolder::~StagedFolder() {
  if (gone_) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

CoreResult<void> StagedFolder::rename_to(const fs::path& target) {
  if (rename_path(dir_, target) != 0) return fail(os_error(errno, "cannot rename the staging directory to", target));
  gone_ = true;
  return {};
}

CoreResult<void> StagedFolder::remove() {
  if (gone_) return {};
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec) return fail(os_error(ec.value(), "cannot remove", dir_));
  gone_ = true;
  return {};
}

CoreResult<void> StagedFolder::move_into(const fs::path& target, std::span<const fs::path> names,
                                         const Cancelled& cancelled) {
  std::vector<Change> changes;
  // The old entry at `at` moved into the set-aside directory (made inside
  // the staging directory on first use, under a name no staged entry has).
  auto set_aside = [&](const fs::path& at) -> CoreResult<void> {
    if (!aside_) {
      std::string pattern = (dir_ / ".previous.XXXXXX").native();
      if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno, "cannot create a directory in", dir_));
      aside_ = fs::path(pattern);
    }
    const fs::path to = *aside_ / std::to_string(aside_count_++);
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
    if (rename_path(dir_ / name, to) != 0) return fail(os_error(errno, "cannot write", to));
    changes.push_back({Change::Kind::Placed, to, dir_ / name});
    return {};
  };

  for (const fs::path& name : names) {
    auto ok = place(name);
    if (ok) continue;
    const std::vector<fs::path> stuck = undo(changes);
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
  return {};
}

namespace staged_folder_testing {

void set_rename_for_testing(files_testing::RenameFn fn) { g_folder_rename.store(fn); }

}  // namespace staged_folder_testing

}  // namespace qx::core
