// Link-proof creation below a root; see safe_tree.hpp.
#include "hepdata/safe_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "hepdata/records.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// The system resolves at most 40 links in one path; so do we.
constexpr int kMaxLinkExpansions = 40;

// Joins with single slashes and no leading one, so the result stays relative to the root
// descriptor; no components give an empty string.
std::string join(std::span<const std::string> rel) {
  std::string out;
  for (const auto& c : rel) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

// Splits at every slash and keeps empty parts: "a//b/" gives "a", "", "b", "". resolves_inside
// skips the empty ones.
std::vector<std::string> split_link_target(std::string_view target) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto end = slash == std::string_view::npos ? target.size() : slash;
    out.emplace_back(target.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// A missing entry, or one that cannot be examined, counts as no link. The call may overwrite
// errno, so a caller that still needs it must save it first.
bool is_symlink_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// The descriptor held so far is closed before the new one is taken over; the self check keeps a
// self-move from closing the descriptor it should keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The tree works from this descriptor from here on; the path itself is kept for messages and
// root_path().
Result<SafeTree> SafeTree::open(const fs::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_with(os_error_text(errno));
  return SafeTree(root, UniqueFd(fd));
}

std::string SafeTree::describe(std::span<const std::string> rel) const { return path_text(root_path_ / join(rel)); }

Result<UniqueFd> SafeTree::open_dir(std::span<const std::string> rel, bool create) const {
  // The walk starts on a duplicate, because each step closes the directory it leaves and root_
  // must stay open. An empty `rel` returns this duplicate.
  UniqueFd current(::dup(root_.get()));
  if (current.get() < 0) return fail_with(os_error_text(errno));
  for (std::size_t i = 0; i < rel.size(); ++i) {
    const char* name = rel[i].c_str();
    // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below
    // decides whether it is a real directory.
    if (create && ::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
      return fail_with(os_error_text(errno));
    }
    const int next = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved before is_symlink_at, whose own system call can change errno.
      const int err = errno;
      if (is_symlink_at(current.get(), name)) {
        return fail_with("refusing to write through symbolic link: " + describe(rel.first(i + 1)));
      }
      return fail_with(os_error_text(err));
    }
    // Closes the parent just left, so the depth of the path does not add open descriptors.
    current = UniqueFd(next);
  }
  return current;
}

// `dir` must be the opened parent of `rel`, and `rel` must not be empty. An entry that is already
// missing is success.
Result<void> SafeTree::clear_leaf(int dir, std::span<const std::string> rel) const {
  const char* leaf = rel.back().c_str();
  struct stat st {};
  if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail_with(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return fail_with(os_error_text(EISDIR));
  // unlinkat removes the name itself: for a link, the link goes and its target stays.
  if (::unlinkat(dir, leaf, 0) != 0) return fail_with(os_error_text(errno));
  return {};
}

Result<void> SafeTree::make_dirs(std::span<const std::string> rel) {
  auto dir = open_dir(rel, true);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

Result<UniqueFd> SafeTree::create_file(std::span<const std::string> rel) {
  // An empty path names the root itself, which is a directory.
  if (rel.empty()) return fail_with(os_error_text(EISDIR));
  auto dir = open_dir(rel.first(rel.size() - 1), true);
  if (!dir) return std::unexpected(dir.error());
  const char* leaf = rel.back().c_str();
  // A link or anything else that is not a regular file is replaced, not
  // opened: writing must never reach through it.
  struct stat st {};
  if (::fstatat(dir->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    if (auto ok = clear_leaf(dir->get(), rel); !ok) return std::unexpected(ok.error());
  }
  // O_NOFOLLOW still refuses a link that appears after the check above, and O_NONBLOCK keeps the
  // open from waiting for a reader if a FIFO does.
  const int fd = ::openat(dir->get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return fail_with(os_error_text(errno));
  UniqueFd file(fd);
  // Checks the file that was actually opened, not whatever the name refers to by now.
  if (::fstat(fd, &st) != 0) return fail_with(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail_with("refusing to write to a special file: " + describe(rel));
  return file;
}

// Walks the target one component at a time, with `stack` as the current place below the root. From
// parent "a", "../b" goes from [a] to [] to [b] and is inside; "../../b" meets its second ".." on
// an empty stack and is outside. Missing components count as plain names. `parent` itself must be
// free of links, which both callers ensure by opening it with open_dir first.
bool SafeTree::resolves_inside(std::span<const std::string> parent, std::string_view target) const {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> stack(parent.begin(), parent.end());
  const auto first = split_link_target(target);
  std::deque<std::string> pending(first.begin(), first.end());
  int expansions = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(std::move(c));
    // Every entry already on the stack is a directory or missing, never a
    // link, so the system resolves this path exactly as the stack reads.
    const std::string here = join(stack);
    if (!is_symlink_at(root_.get(), here.c_str())) continue;
    // Also ends cycles: a link "a" whose content is "a" is expanded 40 times and refused at the
    // next.
    if (++expansions > kMaxLinkExpansions) return false;
    std::string content(4096, '\0');
    const ssize_t n = ::readlinkat(root_.get(), here.c_str(), content.data(), content.size());
    // A result that fills the buffer may be cut short, so it is refused rather than judged on a
    // part.
    if (n <= 0 || static_cast<std::size_t>(n) >= content.size()) return false;
    content.resize(static_cast<std::size_t>(n));
    if (content.front() == '/') return false;
    // A link's content is read from the directory holding it, so its own name leaves the stack and
    // its parts go before what is pending: "b" with content "c/d" and "e" still to come leaves c,
    // d, e.
    stack.pop_back();
    const auto parts = split_link_target(content);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

Result<bool> SafeTree::make_symlink(std::span<const std::string> rel, std::string_view target) {
  if (rel.empty()) return false;
  const auto parent = rel.first(rel.size() - 1);
  auto dir = open_dir(parent, true);
  if (!dir) return std::unexpected(dir.error());
  // Checked before clear_leaf, so a refused target leaves an existing entry at `rel` in place.
  if (!resolves_inside(parent, target)) return false;
  if (auto ok = clear_leaf(dir->get(), rel); !ok) return std::unexpected(ok.error());
  if (::symlinkat(std::string(target).c_str(), dir->get(), rel.back().c_str()) != 0) {
    return fail_with(os_error_text(errno));
  }
  made_links_.emplace_back(rel.begin(), rel.end());
  return true;
}

Result<std::vector<RelPath>> SafeTree::remove_escaping_links(std::vector<RelPath> links) {
  std::vector<RelPath> removed;
  // Removing a link can change how others resolve, so a pass that removed something is followed by
  // another. Each repeat has a shorter list, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = links.begin(); it != links.end();) {
      const RelPath& rel = *it;
      const std::span<const std::string> parent(rel.data(), rel.empty() ? 0 : rel.size() - 1);
      // Opened without following links: a path of directories only.
      auto dir = rel.empty() ? Result<UniqueFd>(fail_with("")) : open_dir(parent, false);
      std::string content(4096, '\0');
      const ssize_t n =
          dir ? ::readlinkat(dir->get(), rel.back().c_str(), content.data(), content.size()) : ssize_t{-1};
      if (n < 0 || static_cast<std::size_t>(n) >= content.size()) {
        // Replaced or removed since: nothing to check.
        it = links.erase(it);
        continue;
      }
      content.resize(static_cast<std::size_t>(n));
      if (resolves_inside(parent, content)) {
        ++it;
        continue;
      }
      if (::unlinkat(dir->get(), rel.back().c_str(), 0) != 0) return fail_with(os_error_text(errno));
      // `rel` refers into `links`, so it is copied before the erase destroys it.
      removed.push_back(rel);
      it = links.erase(it);
      changed = true;
    }
  }
  return removed;
}

Result<bool> SafeTree::make_hardlink(std::span<const std::string> rel, std::span<const std::string> existing) {
  if (rel.empty() || existing.empty()) return false;
  // Must come before clear_leaf, which would otherwise delete the very file to be linked.
  if (std::equal(rel.begin(), rel.end(), existing.begin(), existing.end())) return true;
  // Opened without creating, so a missing source leaves no directories behind.
  auto source_dir = open_dir(existing.first(existing.size() - 1), false);
  if (!source_dir) return false;
  struct stat st {};
  // The source is examined without following links, so a symbolic link there is not accepted as a
  // regular file.
  if (::fstatat(source_dir->get(), existing.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  auto dir = open_dir(rel.first(rel.size() - 1), true);
  if (!dir) return std::unexpected(dir.error());
  if (auto ok = clear_leaf(dir->get(), rel); !ok) return std::unexpected(ok.error());
  if (::linkat(source_dir->get(), existing.back().c_str(), dir->get(), rel.back().c_str(), 0) != 0) {
    return fail_with(os_error_text(errno));
  }
  return true;
}

}  // namespace qx::hepdata
