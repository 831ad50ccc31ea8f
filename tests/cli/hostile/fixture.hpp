// A scratch directory with a small workspace in it, for the end-to-end
// tables of hostile inputs and outputs, and a tar archive writer for the
// downloads they stand in for. Paths in a table are written with "{dir}" for
// the scratch directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

// A derivation configuration of simplify workspace for kSmallWorkspace
// (channel SR), drawing `random_draws` fidelity samples.
inline std::string derive_config(const std::string& random_draws = "16") {
  return R"(schema_version: tarvelin_simplified_likelihood_derive_v0
source_workspace: {format: pyhf, poi_name: mu}
fit_result: {schema_version: tarvelin_fit_result_v0, background_state: postfit_background}
selection: {channels: [SR]}
reduction:
  output_uncertainty_model: basis
  basis_method: eigen
  explained_variance_target: 1.0
  constraint_covariance_source: aligned_fit_covariance
jacobian: {method: finite_difference, relative_step: 1.0e-4, absolute_step_floor: 1.0e-6}
fidelity_smoke: {random_draws: )" +
         random_draws + R"(, qmu_test_mu: 1.0, upper_limit_cl: 0.95}
output_contract:
  schema_version: tarvelin_simplified_likelihood_v0
  require_factorization_diagnostics: true
  require_fidelity_diagnostics: true
)";
}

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

// A plain (ustar) tar archive of regular files, written byte by byte so that
// a member may carry any name, "../evil" included.
inline std::string tar_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  const auto octal = [](std::string& block, std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = width - 1; i-- > 0;) {
      block[at + i] = static_cast<char>('0' + (v & 7));
      v >>= 3;
    }
  };
  for (const auto& [name, content] : members) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    octal(h, 100, 8, 0644);
    octal(h, 108, 8, 0);
    octal(h, 116, 8, 0);
    octal(h, 124, 12, content.size());
    octal(h, 136, 12, 0);
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<unsigned char>(c);
    octal(h, 148, 7, sum);
    h[155] = ' ';
    out += h;
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace qx::cli::testing
