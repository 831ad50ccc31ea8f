// The pyhf workspace audit: one walk over the parsed document.
#include "translate/pyhf/audit.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "translate/pyhf/modifier_check.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

namespace {

using core::json::Value;

// The member `key` of `v` when `v` is an object holding it, else null.
const Value* member(const Value& v, const char* key) { return v.find(key); }

// An absent member and one of another type both give null, so the callers below handle the two
// alike.
const Value* array_member(const Value& v, const char* key) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

std::string string_member_or(const Value& v, const char* key, std::string fallback) {
  const Value* m = member(v, key);
  if (m != nullptr && m->is_string()) return m->get<std::string>();
  return fallback;
}

// A linear search rather than a set, because the findings must stay in the order they were met; a
// repeated text is dropped.
void add_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

}  // namespace

// The kinds the model builder builds: the workspace's known kinds.
bool is_supported_modifier_type(std::string_view type) { return Modifier::kind_from_type_text(type).has_value(); }

// One pass fills the counters and findings together. A part of the wrong shape is skipped at its
// own level and the walk goes on with its siblings, so one bad channel or sample does not hide the
// rest.
PyhfWorkspaceAudit audit_pyhf_workspace_value(const Value& root) {
  PyhfWorkspaceAudit a;
  std::set<std::string> names;

  if (const Value* channels = array_member(root, "channels")) {
    // Counts every element of the array, including those that are not objects and are skipped in
    // the loop below.
    a.channel_count = channels->size();
    for (const auto& channel : *channels) {
      if (!channel.is_object()) continue;
      const std::string channel_name = string_member_or(channel, "name", "unnamed");
      const Value* samples = array_member(channel, "samples");
      if (samples == nullptr) continue;
      for (const auto& sample : *samples) {
        // Counted before the modifiers are looked up, so a sample without a modifiers array still
        // adds to the total.
        ++a.total_samples;
        const Value* modifiers = array_member(sample, "modifiers");
        if (modifiers == nullptr) continue;
        const std::string sample_name = string_member_or(sample, "name", "unnamed");
        for (const auto& m : *modifiers) {
          ++a.total_modifiers;
          std::string type = string_member_or(m, "type", "unknown");
          std::string name = string_member_or(m, "name", "unnamed");
          ++a.modifier_types_used[type];
          if (!is_supported_modifier_type(type)) {
            // Type and name are both part of the text, so the same unsupported modifier repeated
            // in ten samples gives one finding, while two names of that type give two.
            add_unique(a.unsupported_features, "unsupported modifier type: \"" + type + "\" (name: \"" + name + "\")");
          }
          // A known kind whose fields do not read as that kind: no model can
          // be built from the workspace.
          if (auto damaged = damaged_modifier_text(channel_name, sample_name, m)) {
            add_unique(a.unsupported_features, "damaged modifier: " + *damaged);
          }
          // The move comes last because the finding above still reads the name. Modifiers without
          // a name all enter the set as "unnamed" and count as one.
          names.insert(std::move(name));
        }
      }
      // Only the first sample gives the bin count: two samples of 3 values each add 3 bins, not 6.
      // The emptiness test must come first, since front() on an empty array is not valid.
      if (!samples->empty()) {
        if (const Value* data = array_member(samples->front(), "data")) a.total_bins += data->size();
      }
    }
  }

  if (const Value* measurements = array_member(root, "measurements")) {
    for (const auto& m : *measurements) {
      PyhfMeasurementAudit ma;
      ma.name = string_member_or(m, "name", "unnamed");
      if (const Value* config = member(m, "config"); config != nullptr && config->is_object()) {
        ma.poi = string_member_or(*config, "poi", "");
        if (const Value* params = array_member(*config, "parameters")) {
          for (const auto& p : *params) {
            const Value* fixed = member(p, "fixed");
            // Only a JSON true counts; a number 1 or the text "true" does not.
            if (fixed != nullptr && fixed->is_boolean() && fixed->as_bool()) ++ma.n_fixed_params;
          }
        }
      }
      a.measurements.push_back(std::move(ma));
    }
    if (measurements->size() >= 2) {
      a.unsupported_features.push_back("multiple measurements (" + std::to_string(measurements->size()) +
                                       ") \u2014 only the first is used by default");
    }
  } else {
    // Reached when the member is absent or is not an array; an empty array gives no finding here.
    a.unsupported_features.push_back("no measurements block found");
  }

  if (array_member(root, "observations") == nullptr) a.unsupported_features.push_back("no observations block found");

  // A name shared between samples or channels counts once: "mu" on three samples adds 1. A
  // modifier with one value per bin also adds just 1, hence an estimate.
  a.parameter_count_estimate = names.size();
  return a;
}

}  // namespace qx::translate::pyhf
