// A structural summary of a pyhf-style workspace taken from its parsed JSON
// value, without building a model: counts of channels, bins, samples and
// modifiers, modifier types in use, measurements, and the features the
// binned model cannot use (modifier types outside the known set, modifiers
// of a known type whose fields do not read as that type).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace qx::translate::pyhf {

struct PyhfMeasurementAudit {
  std::string name;
  std::string poi;  // empty when the measurement names none
  std::uint64_t n_fixed_params = 0;
};

struct PyhfWorkspaceAudit {
  std::vector<PyhfMeasurementAudit> measurements;
  std::vector<std::string> unsupported_features;  // in the order found, no repeats
  // Count per modifier type; ordered by type name (the order is free).
  std::map<std::string, std::uint64_t> modifier_types_used;
  std::uint64_t channel_count = 0;
  std::uint64_t total_bins = 0;  // the first sample's data length, per channel
  std::uint64_t total_samples = 0;
  std::uint64_t total_modifiers = 0;
  std::uint64_t parameter_count_estimate = 0;  // distinct modifier names
};

// True for the modifier types the binned model builds (the "type" texts of
// the workspace's known modifier kinds).
bool is_supported_modifier_type(std::string_view type);

// Walks the value; whatever its shape, it returns an audit (absent or
// malformed parts count as absent and are reported as findings).
PyhfWorkspaceAudit audit_pyhf_workspace_value(const core::json::Value& root);

}  // namespace qx::translate::pyhf
