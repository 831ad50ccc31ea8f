// A scratch directory with a small workspace in it, for the end-to-end
// tables of hostile inputs and outputs. Paths in a table are written with
// "{dir}" for the scratch directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../scratch_dir.hpp"

namespace qx::cli::testing {

// One channel of two bins: signal scaled by mu, background with a normsys.
inline constexpr const char* kSmallWorkspace = R"({
  "channels": [{"name": "SR", "samples": [
    {"name": "sig", "data": [3.0, 5.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
    {"name": "bkg", "data": [20.0, 12.0], "modifiers": [
      {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
  "observations": [{"name": "SR", "data": [24.0, 16.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
  "version": "1.0.0"
})";

inline std::string with_dir(std::string text, const std::filesystem::path& dir) {
  const std::string key = "{dir}";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), dir.string());
    at += dir.string().size();
  }
  return text;
}

inline std::vector<std::string> with_dir(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(with_dir(a, dir));
  return out;
}

}  // namespace qx::cli::testing
