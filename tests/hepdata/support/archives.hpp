// Test archives built by tools/make_archive.py (python's zipfile and
// tarfile) from a JSON list of members.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "programs.hpp"

namespace qx::hepdata::testing {

// Writes the archive `out` in `format` ("zip", "tgz", "tar"); false when it
// could not be built.
inline bool make_archive(const std::string& format, const std::filesystem::path& out, const nlohmann::json& members) {
  if (!python3()) return false;
  const std::filesystem::path spec = out.string() + ".spec.json";
  std::ofstream(spec) << members.dump();
  const auto r =
      run_program({*python3(), (tools_dir() / "make_archive.py").string(), format, out.string(), spec.string()});
  std::filesystem::remove(spec);
  return r.exit_code == 0;
}

inline nlohmann::json file_member(const std::string& name, const std::string& data) {
  return {{"name", name}, {"type", "file"}, {"data", data}};
}

}  // namespace qx::hepdata::testing
