// Toy-study document members.
#include "cli/documents/toy_study.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"

namespace qx::cli::documents {

namespace {

using core::json::json_f64_value;
using core::json::json_value_from_optional_f64;
using inference::SummaryCiMethod;

const char* method_name(SummaryCiMethod m) { return m == SummaryCiMethod::Bca ? "bca" : "percentile"; }

nlohmann::json pull_json(const inference::PullSummary& p) {
  return {{"frac_abs_lt_1", json_f64_value(p.frac_abs_lt_1)},
          {"frac_abs_lt_2", json_f64_value(p.frac_abs_lt_2)},
          {"mean", json_f64_value(p.moments.mean)},
          {"n_ok", p.n},
          {"q16", json_f64_value(p.q16)},
          {"q50", json_f64_value(p.q50)},
          {"q84", json_f64_value(p.q84)},
          {"std", json_f64_value(p.moments.std)}};
}

nlohmann::json pulls_by_param_json(const std::vector<std::vector<double>>& pulls) {
  nlohmann::json lt1 = nlohmann::json::array(), lt2 = nlohmann::json::array(), mean = nlohmann::json::array(),
                 n_ok = nlohmann::json::array(), std_dev = nlohmann::json::array();
  for (const auto& list : pulls) {
    const auto s = inference::summarize_pulls(list);
    if (!s) {
      for (auto* a : {&lt1, &lt2, &mean, &n_ok, &std_dev}) a->push_back(nullptr);
      continue;
    }
    lt1.push_back(json_f64_value(s->frac_abs_lt_1));
    lt2.push_back(json_f64_value(s->frac_abs_lt_2));
    mean.push_back(json_f64_value(s->moments.mean));
    n_ok.push_back(s->n);
    std_dev.push_back(json_f64_value(s->moments.std));
  }
  return {{"frac_abs_lt_1", std::move(lt1)}, {"frac_abs_lt_2", std::move(lt2)}, {"mean", std::move(mean)},
          {"n_ok", std::move(n_ok)},         {"only_converged", true},          {"std", std::move(std_dev)}};
}

}  // namespace

nlohmann::json toy_results_json(const inference::ToyTally& t, double poi_true) {
  return {{"converged", core::json::json_array_from_optional_bools(t.converged)},
          {"n_computation_error", t.n_computation_error},
          {"n_converged", t.n_converged},
          {"n_error", t.n_error()},
          {"n_nonconverged", t.n_nonconverged},
          {"n_toys", static_cast<std::uint64_t>(t.converged.size())},
          {"n_validation_error", t.n_validation_error},
          {"nll", core::json::json_array_from_optional_f64s(t.nll)},
          {"optimizer_diagnostics", nullptr},
          {"poi_hat", core::json::json_array_from_optional_f64s(t.poi_hat)},
          {"poi_sigma", core::json::json_array_from_optional_f64s(t.poi_sigma)},
          {"poi_true", json_f64_value(poi_true)}};
}

nlohmann::json summary_interval_json(const inference::SummaryInterval& ci) {
  nlohmann::json diagnostics = {
      {"acceleration", json_value_from_optional_f64(ci.acceleration)},
      {"alpha_high", json_f64_value(ci.alpha_high)},
      {"alpha_high_adj", json_value_from_optional_f64(ci.alpha_high_adj)},
      {"alpha_low", json_f64_value(ci.alpha_low)},
      {"alpha_low_adj", json_value_from_optional_f64(ci.alpha_low_adj)},
      {"fallback_reason", core::json::json_value_from_optional_string(ci.fallback_reason)},
      {"n_bootstrap", ci.n_bootstrap},
      {"n_jackknife", ci.n_jackknife},
      {"z0", json_value_from_optional_f64(ci.z0)},
  };
  return {{"conf_level", json_f64_value(ci.conf_level)},     {"diagnostics", std::move(diagnostics)},
          {"lower", json_value_from_optional_f64(ci.lower)}, {"method", method_name(ci.method)},
          {"requested_method", method_name(ci.requested)},   {"target", "mean"},
          {"upper", json_value_from_optional_f64(ci.upper)}};
}

nlohmann::json toy_summary_json(const inference::ToyTally& tally, std::size_t poi_index,
                                const std::optional<inference::SummaryInterval>& interval) {
  std::vector<double> sample;
  for (const auto& v : tally.poi_hat) {
    if (v) sample.push_back(*v);
  }
  const auto s = inference::summarize_estimates(sample);
  if (!s) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  out["mean"] = json_f64_value(s->moments.mean);
  if (interval) out["mean_ci"] = summary_interval_json(*interval);
  out["n_ok"] = s->n;
  std::optional<inference::PullSummary> poi_pulls;
  if (poi_index < tally.pulls.size()) poi_pulls = inference::summarize_pulls(tally.pulls[poi_index]);
  out["pull"] = poi_pulls ? pull_json(*poi_pulls) : nlohmann::json();
  out["pulls_by_param"] = pulls_by_param_json(tally.pulls);
  out["q16"] = json_f64_value(s->q16);
  out["q50"] = json_f64_value(s->q50);
  out["q84"] = json_f64_value(s->q84);
  out["std"] = json_f64_value(s->moments.std);
  return out;
}

nlohmann::json toy_guardrails_json(const inference::ToyGuardrails& g,
                                   const std::optional<inference::Moments>& poi_pulls,
                                   const std::vector<std::string>& failures) {
  nlohmann::json range = nullptr;
  if (g.poi_pull_std_range) {
    range = core::json::json_array_from_f64_pair(g.poi_pull_std_range->first, g.poi_pull_std_range->second);
  }
  return {{"failures", core::json::json_array_from_strings(failures)},
          {"max_abs_poi_pull_mean", json_value_from_optional_f64(g.max_abs_poi_pull_mean)},
          {"passed", failures.empty()},
          {"poi_pull_mean", poi_pulls ? json_f64_value(poi_pulls->mean) : nlohmann::json()},
          {"poi_pull_std", poi_pulls ? json_f64_value(poi_pulls->std) : nlohmann::json()},
          {"poi_pull_std_range", std::move(range)},
          {"require_all_converged", g.require_all_converged}};
}

nlohmann::json shard_record_json(std::uint64_t start, std::uint64_t count, std::uint64_t index, std::uint64_t total) {
  return {{"shard_index", index}, {"shard_n_toys", count}, {"shard_start", start}, {"shard_total", total}};
}

}  // namespace qx::cli::documents
