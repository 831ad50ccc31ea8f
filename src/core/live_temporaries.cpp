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

// A slot is free, being filled or emptied (claimed), or holds a live path.
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };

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

extern "C" void remove_live_temporaries(int sig) {
  const int saved = errno;
  if (g_table != nullptr) {
    for (Slot& slot : *g_table) {
      if (slot.state.load(std::memory_order_acquire) == kLive) ::unlink(slot.path);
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

LiveTemporary::LiveTemporary(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string& text = (ec ? path : absolute).native();
  if (text.size() >= kMaxPath) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots()[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.state.store(kLive, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

LiveTemporary::~LiveTemporary() {
  if (slot_ >= 0) slots()[static_cast<std::size_t>(slot_)].state.store(kFree, std::memory_order_release);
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
