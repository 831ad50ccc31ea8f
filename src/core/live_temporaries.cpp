// Temporaries removed on a signal, and stale ones of ended processes; see
// live_temporaries.hpp.
#include "core/live_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

namespace qx::core {

namespace {

// A slot is free, being filled or emptied (claimed), or holds a live path:
// a temporary file, a staging directory being filled, or one whose entries
// are being moved into place.
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2, kStage = 3, kStageMoving = 4 };

constexpr std::size_t kSlots = 64;
constexpr std::size_t kMaxPath = 4096;

struct Slot {
  std::atomic<int> state{kFree};
  char path[kMaxPath] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' states");

// Never destroyed: a signal may come while the process exits.
std::array<Slot, kSlots>& slots() {
  static auto* table = new std::array<Slot, kSlots>();
  return *table;
}

// Made before any handler is installed, so the handler never builds it.
std::array<Slot, kSlots>* g_table = nullptr;

// Removes the entry `name` of the directory `parent` and, when it is a
// directory (opened without following a link), everything in it first, to
// a depth of kMaxDepth. Async-signal-safe: no allocation, system calls
// only. A directory is listed again from its start until a pass finds
// nothing more to remove (entries removed while listing may hide others).
constexpr int kMaxDepth = 16;

void remove_tree_at(int parent, const char* name, int depth) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  for (int pass = 0; pass < 8 && depth < kMaxDepth; ++pass) {
    if (::lseek(fd, 0, SEEK_SET) != 0) break;
    bool removed = false;
    alignas(8) char buffer[2048];
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
        at += e->d_reclen;
        const char* entry = e->d_name;
        if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
        removed = true;
        if (e->d_type == DT_DIR || (::unlinkat(fd, entry, 0) != 0 && errno == EISDIR)) {
          remove_tree_at(fd, entry, depth + 1);
        }
      }
    }
    if (!removed) break;
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

extern "C" void remove_live_temporaries(int sig) {
  const int saved = errno;
  if (g_table != nullptr) {
    for (Slot& slot : *g_table) {
      const int state = slot.state.load(std::memory_order_acquire);
      if (state == kLive) ::unlink(slot.path);
      if (state == kStage) remove_tree_at(AT_FDCWD, slot.path, 0);
    }
  }
  // The signal's own action now: blocked while this handler runs, the
  // signal raised here is delivered as the handler returns, and ends the
  // process as it would have without the handler.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = saved;
}

void install(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return;
  // An ignored signal stays ignored (a command started in the background
  // without job control ignores SIGINT), and a handler someone else
  // installed stays theirs.
  if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) return;
  struct sigaction action {};
  action.sa_handler = remove_live_temporaries;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

// Digits only, the whole text, within pid_t / uint64.
template <class T>
bool parse_digits(std::string_view text, T& out) {
  if (text.empty() || (text.front() == '0' && text.size() > 1)) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void remove_temporaries_on_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_table = &slots();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig);
  });
}

std::string temporary_name(const std::string& target_name, pid_t pid, std::uint64_t n) {
  return "." + target_name.substr(0, 200) + ".tmp." + std::to_string(pid) + "." + std::to_string(n);
}

void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& target_name) {
  const std::string prefix = "." + target_name.substr(0, 200) + ".tmp.";
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    pid_t pid = 0;
    std::uint64_t n = 0;
    if (!parse_digits(rest.substr(0, dot), pid) || !parse_digits(rest.substr(dot + 1), n)) continue;
    if (pid <= 0 || pid == self) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

namespace {

// The slot now holding `path` (made absolute) in `state`, or -1 when the
// path is too long or every slot is taken.
int register_path(const std::filesystem::path& path, int state) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string& text = (ec ? path : absolute).native();
  if (text.size() >= kMaxPath) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots()[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.state.store(state, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) slots()[static_cast<std::size_t>(slot)].state.store(kFree, std::memory_order_release);
}

}  // namespace

LiveTemporary::LiveTemporary(const std::filesystem::path& path) : slot_(register_path(path, kLive)) {}

LiveTemporary::~LiveTemporary() { release_slot(slot_); }

LiveStage::LiveStage(const std::filesystem::path& dir) : slot_(register_path(dir, kStage)) {}

LiveStage::~LiveStage() { release_slot(slot_); }

void LiveStage::moving(bool on) {
  if (slot_ >= 0) {
    slots()[static_cast<std::size_t>(slot_)].state.store(on ? kStageMoving : kStage, std::memory_order_release);
  }
}

void hold_temporary_for_testing() {
  const char* marker = std::getenv("QX_TEST_HOLD_TEMPORARY");
  if (marker == nullptr || *marker == '\0') return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 600; ++i) {
    const timespec tenth{0, 100'000'000};
    ::nanosleep(&tenth, nullptr);
  }
}

}  // namespace qx::core
