// The validation report; see validation_report.hpp.
#include "regulatory/validation_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/json/deterministic.hpp"
#include "core/json/value_builders.hpp"
#include "regulatory/build_toolchain.hpp"
#include "regulatory/tide4_summary.hpp"

namespace qx::regulatory {

namespace {

using Value = core::json::Value;

// The bounds are checked before the tag, so a parameter pinned to a single value reads "fixed"
// whatever its constraint: a log-normal one with bounds [1, 1] gives "fixed", with bounds [0.5, 2]
// "lognormal". The tolerance of 1e-12 is absolute and does not scale with the size of the bounds.
std::string constraint_text(const model::ModelParameter& p) {
  if (std::fabs(p.bounds.second - p.bounds.first) < 1e-12) return "fixed";
  using Tag = model::ConstraintKind::Tag;
  switch (p.constraint_kind.tag) {
    case Tag::LogNormal:
      return "lognormal";
    case Tag::Gamma:
      return "gamma";
    case Tag::Uniform:
      return "uniform";
    case Tag::Fixed:
      return "fixed";
    // The Gaussian tag alone does not prove that a penalty term exists, so the constrained flag
    // decides between "normal" and "none". The other tags are reported without looking at that
    // flag.
    case Tag::Gaussian:
      return p.constrained ? "normal" : "none";
  }
  // Reached only when the tag holds a value outside the cases above.
  return "none";
}

// The text at a path of object members when it is a string, else null.
Value text_at(const Value& value, std::initializer_list<const char*> path) {
  // The walk moves a pointer through the tree, so only the final text is copied. A step through a
  // non-object or a missing key ends it with null, which lets callers name deep paths without
  // checking each level first.
  const Value* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at->is_string() ? *at : Value();
}

// Reduces the model to counts and aggregates. Only names, bin counts and the three observation
// figures leave this function, which the data-handling statements in regulated_review rely on;
// adding per-bin values here would make those statements untrue.
Value dataset_fingerprint(const ValidationReportInputs& in) {
  const model::HistFactoryModel& model = *in.model;
  const auto names = model.channel_names();
  std::vector<std::pair<std::string, std::uint64_t>> channels;
  // A set, because channels may share samples: "signal" and "background" in one channel and
  // "background" in another count as 2 samples, not 3.
  std::set<std::string> samples;
  for (std::size_t i = 0; i < names.size(); ++i) {
    channels.emplace_back(names[i], model.channels()[i].n_bins());
    for (auto& s : model.sample_names(i)) samples.insert(std::move(s));
  }
  // Name and bin count are sorted as one pair, so that the two lists written below stay parallel:
  // entry i of "n_bins_per_channel" belongs to entry i of "channels". Without the deterministic
  // flag the model's own channel order is kept.
  if (in.deterministic) {
    std::stable_sort(channels.begin(), channels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  Value channel_list = Value::array();
  Value bins = Value::array();
  for (const auto& [name, n] : channels) {
    channel_list.push_back(name);
    bins.push_back(n);
  }

  double total = 0.0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto& [name, observed] : model.observed_data_by_channel()) {
    for (const double x : observed) {
      // The sum is taken before the NaN test, so a NaN observation shows in the total while the
      // minimum and maximum skip it. For 3, NaN, 5 the range is 3 to 5 and the total is NaN.
      total += x;
      if (std::isnan(x)) continue;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  // With no observation to compare, the bounds still hold their starting infinities; they become 0
  // so that the summary has finite numbers.
  if (!std::isfinite(lo)) lo = 0.0;
  if (!std::isfinite(hi)) hi = 0.0;

  Value out = Value::object();
  out["channels"] = std::move(channel_list);
  out["n_bins_per_channel"] = std::move(bins);
  out["n_channels"] = static_cast<std::uint64_t>(names.size());
  out["n_parameters"] = static_cast<std::uint64_t>(model.parameters().size());
  out["n_samples_total"] = static_cast<std::uint64_t>(samples.size());
  out["observation_summary"] =
      Value::object({{"max_bin", hi}, {"min_bin", lo}, {"total_observed", core::json::f64_value(total)}});
  out["workspace_bytes"] = in.workspace_bytes;
  out["workspace_sha256"] = in.workspace_sha256;
  return out;
}

// Describes the model's parameters and the settings of the fit. The evaluation mode, objective and
// optimizer are constants written here, not read from the inputs, so they must be edited by hand
// if the program's behaviour changes.
Value model_spec(const ValidationReportInputs& in) {
  const model::HistFactoryModel& model = *in.model;
  const auto& parameters = model.parameters();
  // Sorting a list of indices leaves the model's parameter vector untouched. Parameters named
  // "mu", "alpha", "beta" give the order 1, 2, 0.
  std::vector<std::size_t> order(parameters.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (in.deterministic) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return parameters[a].name < parameters[b].name; });
  }
  Value params = Value::array();
  for (const std::size_t i : order) {
    const auto& p = parameters[i];
    Value entry = Value::object();
    entry["bounds"] = core::json::f64_array(std::array{p.bounds.first, p.bounds.second});
    entry["constraint"] = constraint_text(p);
    entry["init"] = core::json::f64_value(p.init);
    entry["name"] = p.name;
    params.push_back(std::move(entry));
  }
  Value out = Value::object();
  out["eval_mode"] = "fast";
  out["interpolation"] = in.interp_root ? Value::object({{"histosys", "code4p"}, {"normsys", "code4"}})
                                        : Value::object({{"histosys", "code0"}, {"normsys", "code1"}});
  out["objective"] = "poisson_nll_with_constraints";
  out["optimizer"] = "lbfgsb";
  out["parameters"] = std::move(params);
  // The index refers to the model's own parameter order, so it is looked up in the model and not
  // in the sorted list. An absent or out-of-range index gives null.
  const auto poi = model.poi_index();
  out["poi"] = poi && *poi < model.parameters().size() ? Value(model.parameters()[*poi].name) : Value();
  return out;
}

// Gathers the run's settings and the versions found in the master report. The compiler version is
// copied whatever the deterministic flag says, so the caller has to leave it unset for a
// deterministic report.
Value environment(const ValidationReportInputs& in) {
  const Value& master = *in.master_report;
  Value out = Value::object();
  out["compiler_version"] = core::json::optional_string_value(in.compiler_version);
  out["determinism_settings"] = Value::object({{"deterministic", in.deterministic},
                                              {"eval_mode", "fast"},
                                              {"interp_defaults", in.interp_root ? "root" : "pyhf"}});
  out["platform"] = text_at(master, {"meta", "platform"});
  // This version comes from the report nested inside the pyhf suite, unlike the platform and
  // Python texts, which come from the top-level "meta". It is null when that suite is absent.
  out["pyhf_version"] = text_at(master, {"pyhf", "report", "meta", "pyhf_version"});
  out["python_version"] = text_at(master, {"meta", "python"});
  out["tarvelin_git_commit"] = core::json::optional_string_value(in.git_commit);
  out["tarvelin_version"] = in.tool_version;
  return out;
}

Value risk_entry(std::string risk, std::string mitigation, Value evidence) {
  return Value::object(
      {{"evidence", std::move(evidence)}, {"mitigation", std::move(mitigation)}, {"risk", std::move(risk)}});
}

// "tide4:suite:{suite}", then "tide4:suite:{suite}:status={status}" for each
// listed suite whose raw "status" is text.
Value suite_evidence(const Value& master, const char* suite, std::initializer_list<const char*> status_suites) {
  Value out = Value::array({std::string("tide4:suite:") + suite});
  for (const char* s : status_suites) {
    // A suite that is missing or has no text status adds no line, so the evidence then holds only
    // the leading suite tag.
    const Value status = text_at(master, {s, "status"});
    if (status.is_string()) out.push_back(std::string("tide4:suite:") + s + ":status=" + status.get<std::string>());
  }
  return out;
}

// The wording is fixed; only the evidence lists vary, with the suite statuses and the
// deterministic flag. Every risk is listed even when its suite did not run.
Value regulated_review(const ValidationReportInputs& in) {
  const Value& master = *in.master_report;
  // The last two entries name members of this same report, written by dataset_fingerprint and the
  // suite summary. Renaming either key means changing the text here too.
  Value traceability =
      Value::array({"deterministic", "dataset_fingerprint:workspace_sha256", "tide4_summary:master_report_sha256"});
  if (in.deterministic) traceability.push_back("pdf:metadata:pinned_creation_date");
  Value risks = Value::array();
  risks.push_back(risk_entry("Numerical mismatch versus reference implementation (pyhf) for NLL and expected_data.",
                             "Tide4 pyhf parity suite with worst-case numeric deltas recorded.",
                             suite_evidence(master, "pyhf", {"pyhf"})));
  risks.push_back(risk_entry("Regression in golden-workspace behavior across versions.",
                             "Tide4 regression_golden suite summarizes case counts and pass/fail.",
                             suite_evidence(master, "regression_golden", {"regression_golden"})));
  risks.push_back(risk_entry(
      "Incorrect state space / Kalman filtering and forecasting behavior in time series tools.",
      "Tide4 timeseries suite runs Kalman filter/smoother/forecast smoke tests; parity vs statsmodels is checked "
      "when dependencies are available.",
      suite_evidence(master, "timeseries", {"timeseries"})));
  // Two suites back this one risk, so a status line can appear for each. With both at "ok" the
  // list is the pharma tag, the pharma status and the pharma_reference status.
  risks.push_back(risk_entry(
      "Incorrect PK/NLME surface behavior (finite NLL/grad, fit smoke) in pharma-oriented tools.",
      "Tide4 pharma suite runs PK/NLME smoke tests plus a reference check against the analytic 1-compartment oral "
      "dosing formula.",
      suite_evidence(master, "pharma", {"pharma", "pharma_reference"})));
  risks.push_back(risk_entry("Loss of traceability and reproducibility across runs.",
                             "Deterministic mode omits timestamps/timings and uses stable ordering; inputs are "
                             "fingerprinted by SHA-256.",
                             std::move(traceability)));
  Value out = Value::object();
  out["contains_raw_data"] = false;
  out["data_handling"] = Value::object(
      {{"notes",
        Value::array({"No raw workspace JSON is embedded in this report; only SHA-256 and byte size are recorded.",
                      "Observed data are summarized (min/max/total) without per-bin disclosure."})}});
  out["intended_use"] =
      "Provide audit-friendly, reproducible validation evidence for Tarvelin outputs on a specific workspace and "
      "Tide4 master report.";
  out["limitations"] = Value::array(
      {"This report does not include raw input data; only hashes, sizes, and summary statistics are included.",
       "Validation results are only as complete as the Tide4 suites executed on the producing environment.",
       "A 'pass' indicates suite-level parity/tolerance checks passed; it does not guarantee fitness for all "
       "intended uses."});
  out["risk_based_assurance"] = std::move(risks);
  out["scope"] =
      "This report summarizes deterministic fingerprints, environment metadata, and Tide4 suite outcomes. It is an "
      "evidence artifact to support risk-based review workflows (e.g., GxP/CSA/SR 11-7).";
  return out;
}

}  // namespace

// An empty build constant becomes none, so callers need not tell an empty version line from an
// unknown one.
std::optional<std::string> build_compiler_version() {
  const std::string_view text = build::kCompilerVersion;
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Both pointers in the inputs are dereferenced without a check, so the master report and the model
// must be set. The blocks are built independently of one another from the same inputs.
Value build_validation_report(const ValidationReportInputs& in) {
  Value doc = Value::object();
  doc["dataset_fingerprint"] = dataset_fingerprint(in);
  doc["deterministic"] = in.deterministic;
  doc["environment"] = environment(in);
  // Copied as given: the deterministic flag does not clear it, so the caller must leave the time
  // unset for a reproducible report.
  doc["generated_at"] = core::json::optional_string_value(in.generated_at);
  doc["model_spec"] = model_spec(in);
  doc["regulated_review"] = regulated_review(in);
  doc["schema_version"] = "validation_report_v1";
  doc["tide4_summary"] = summarize_tide4_suites(*in.master_report, in.master_report_sha256);
  // Runs last so that the normalisation covers every block; a member added after this step would
  // escape it.
  if (in.deterministic) core::json::make_json_deterministic(doc);
  return doc;
}

}  // namespace qx::regulatory
