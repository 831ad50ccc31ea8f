// Inputs kept for the bundle; see kept_inputs.hpp.
#include "cli/support/kept_inputs.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "core/files.hpp"

namespace qx::cli::support {

namespace {

std::mutex g_mu;

// Made when the first input is kept or looked for (a run without a bundle
// does not build it) and never destroyed, like the read observer that
// fills it.
std::map<std::string, std::vector<std::uint8_t>>& kept() {
  static auto& inputs = *new std::map<std::string, std::vector<std::uint8_t>>;
  return inputs;
}

// Paths are matched as written after lexical normalisation ("./a.json" and
// "a.json" are one input).
std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

void keep_inputs_for_bundle() {
  core::set_read_observer([](const std::filesystem::path& path, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(g_mu);
    kept().try_emplace(key_of(path), bytes.begin(), bytes.end());
  });
}

std::optional<std::vector<std::uint8_t>> kept_input(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  const auto it = kept().find(key_of(path));
  if (it == kept().end()) return std::nullopt;
  return it->second;
}

CmdResult<std::vector<std::uint8_t>> input_bytes_for_bundle(const std::filesystem::path& path) {
  if (auto kept = kept_input(path)) return std::move(*kept);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return cmd_fail("the input '" + path.string() +
                    "' is a stream the command did not read whole, so the bundle cannot copy it");
  }
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return cmd_fail(bytes.error());
  return std::move(*bytes);
}

}  // namespace qx::cli::support
