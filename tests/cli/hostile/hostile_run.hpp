// Running the built program the way a hostile user would: with standard
// input from a file or FIFO, under an address-space limit, and with a
// snapshot of a directory tree taken before and after, so that a test can
// say that nothing on disk changed (no new, truncated or replaced file; a
// FIFO or symbolic link still what it was).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../run_binary.hpp"

namespace qx::cli::testing {

struct HostileRun {
  std::vector<std::string> args;
  std::string stdin_path = "/dev/null";
  std::size_t address_space_bytes = 0;  // 0: no limit
  unsigned timeout_seconds = 0;         // 0: none
};

inline RunResult run_hostile(const HostileRun& run) {
  return run_tarvelin(run.args, {}, RunOptions{run.stdin_path, run.address_space_bytes, run.timeout_seconds});
}

// What a tree holds, entry by entry: the kind, permission bits, and the
// content of regular files or the target of links. FIFOs and devices are
// never opened.
using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeSnapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::ostringstream d;
    d << std::oct << (st.st_mode & 07777) << std::dec << ' ';
    if (S_ISLNK(st.st_mode)) {
      d << "link -> " << fs::read_symlink(p, ec).string();
    } else if (S_ISFIFO(st.st_mode)) {
      d << "fifo";
    } else if (S_ISDIR(st.st_mode)) {
      d << "dir";
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      d << "file " << content.str().size() << ' ' << std::hash<std::string>{}(content.str());
    } else {
      d << "other";
    }
    out[fs::relative(p, root).string()] = d.str();
  }
  return out;
}

// The entries that differ between two snapshots, one per line, for messages.
inline std::string tree_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    const auto it = after.find(path);
    if (it == after.end())
      out += "removed " + path + "\n";
    else if (it->second != what)
      out += "changed " + path + ": " + what + " -> " + it->second + "\n";
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) out += "added " + path + " (" + what + ")\n";
  }
  return out;
}

}  // namespace qx::cli::testing
