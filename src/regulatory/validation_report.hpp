// The validation report ("validation_report_v1"): a fingerprint of one
// analysed workspace (digest, size, channel, bin, sample and parameter
// counts and a min/max/total summary of the observed data, never the data
// themselves), the specification of the model built from it, the run
// environment, the Tide4 suite summary and a fixed block of regulated-review
// statements. Built as a JSON value whose objects hold their keys in byte
// order; deterministic reports carry no time, no compiler version, channels
// and parameters in name order, and pass through the normalisation of
// core/json/deterministic.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "model/model.hpp"

namespace qx::regulatory {

struct ValidationReportInputs {
  const core::json::Value* master_report = nullptr;  // the parsed Tide4 master report
  std::string master_report_sha256;
  std::uint64_t workspace_bytes = 0;
  std::string workspace_sha256;
  const model::HistFactoryModel* model = nullptr;
  bool deterministic = false;
  bool interp_root = true;                      // the --interp-defaults choice
  std::optional<std::string> generated_at;      // none when deterministic
  std::optional<std::string> git_commit;        // `git rev-parse HEAD`, trimmed
  std::optional<std::string> compiler_version;  // none when deterministic
  std::string tool_version;                     // the program's version text
};

// The compiler version line known when the program was built, or none.
std::optional<std::string> build_compiler_version();

core::json::Value build_validation_report(const ValidationReportInputs& inputs);

}  // namespace qx::regulatory
