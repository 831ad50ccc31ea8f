// Toy-study document members.
#include "cli/documents/toy_study.hpp"


#include "core/json/value_builders.hpp"

namespace qx::cli::documents {

namespace {

using core::json::f64_value;
using core::json::optional_f64_value;
using core::json::Value;
using inference::SummaryCiMethod;

// A method other than Bca reads "percentile", so a further enumerator would be written under that
// name until it gets a case of its own here.
const char* summary_ci_method_text(SummaryCiMethod m) { return m == SummaryCiMethod::Bca ? "bca" : "percentile"; }

// The statistics pass through f64_value, so one that is not finite becomes null, while the count
// is stored directly as an integer.
Value pull_value(const inference::PullSummary& p) {
  return Value::object({{"frac_abs_lt_1", f64_value(p.frac_abs_lt_1)},
                        {"frac_abs_lt_2", f64_value(p.frac_abs_lt_2)},
                        {"mean", f64_value(p.moments.mean)},
                        {"n_ok", p.n},
                        {"q16", f64_value(p.q16)},
                        {"q50", f64_value(p.q50)},
                        {"q84", f64_value(p.q84)},
                        {"std", f64_value(p.moments.std)}});
}

// Lays the statistics out as parallel columns instead of one record per parameter: entry i of each
// array belongs to pulls[i]. Each pass of the loop must therefore push exactly one entry onto
// every one of the five arrays.
Value pulls_by_param_value(const std::vector<std::vector<double>>& pulls) {
  Value lt1 = Value::array(), lt2 = Value::array(), mean = Value::array(), n_ok = Value::array(),
        std_dev = Value::array();
  for (const auto& list : pulls) {
    const auto s = inference::summarize_pulls(list);
    // A list that yields no summary still takes its place as null in all five columns, n_ok
    // included. Were it skipped, later parameters would slide down one index: with three lists and
    // no summary for the second, mean is [m0, null, m2].
    if (!s) {
      for (auto* a : {&lt1, &lt2, &mean, &n_ok, &std_dev}) a->push_back(nullptr);
      continue;
    }
    lt1.push_back(f64_value(s->frac_abs_lt_1));
    lt2.push_back(f64_value(s->frac_abs_lt_2));
    mean.push_back(f64_value(s->moments.mean));
    n_ok.push_back(s->n);
    std_dev.push_back(f64_value(s->moments.std));
  }
  // `only_converged` is a constant and nothing here filters the lists, so its truth rests on what
  // the tally put into its pulls.
  return Value::object({{"frac_abs_lt_1", std::move(lt1)},
                        {"frac_abs_lt_2", std::move(lt2)},
                        {"mean", std::move(mean)},
                        {"n_ok", std::move(n_ok)},
                        {"only_converged", true},
                        {"std", std::move(std_dev)}});
}

}  // namespace

// `n_toys` is the length of the `converged` list, hence the toys of this run and not of the whole
// study; the merge requires it to equal `shard.shard_n_toys`. The four lists keep null entries in
// place, so index i means the same toy in each of them.
Value toy_results_value(const inference::ToyTally& t, double poi_true) {
  return Value::object({{"converged", core::json::optional_bool_array(t.converged)},
                        {"n_computation_error", t.n_computation_error},
                        {"n_converged", t.n_converged},
                        {"n_error", t.n_error()},
                        {"n_nonconverged", t.n_nonconverged},
                        {"n_toys", static_cast<std::uint64_t>(t.converged.size())},
                        {"n_validation_error", t.n_validation_error},
                        {"nll", core::json::optional_f64_array(t.nll)},
                        {"optimizer_diagnostics", nullptr},
                        {"poi_hat", core::json::optional_f64_array(t.poi_hat)},
                        {"poi_sigma", core::json::optional_f64_array(t.poi_sigma)},
                        {"poi_true", f64_value(poi_true)}});
}

// The method used and the one asked for are stored side by side, so a fallback stays visible: a
// BCa request answered with a percentile interval has method "percentile" and requested_method
// "bca". Values held as optionals are written as null when absent, so the set of keys does not
// vary.
Value summary_interval_value(const inference::SummaryInterval& ci) {
  Value diagnostics = Value::object({
      {"acceleration", optional_f64_value(ci.acceleration)},
      {"alpha_high", f64_value(ci.alpha_high)},
      {"alpha_high_adj", optional_f64_value(ci.alpha_high_adj)},
      {"alpha_low", f64_value(ci.alpha_low)},
      {"alpha_low_adj", optional_f64_value(ci.alpha_low_adj)},
      {"fallback_reason", core::json::optional_string_value(ci.fallback_reason)},
      {"n_bootstrap", ci.n_bootstrap},
      {"n_jackknife", ci.n_jackknife},
      {"z0", optional_f64_value(ci.z0)},
  });
  return Value::object({{"conf_level", f64_value(ci.conf_level)},
                        {"diagnostics", std::move(diagnostics)},
                        {"lower", optional_f64_value(ci.lower)},
                        {"method", summary_ci_method_text(ci.method)},
                        {"requested_method", summary_ci_method_text(ci.requested)},
                        {"target", "mean"},
                        {"upper", optional_f64_value(ci.upper)}});
}

// An estimate enters the sample by being present in poi_hat; the tally's converged flags are not
// consulted here. Dropping the absent entries loses the toy positions, which the summary
// statistics do not need.
Value toy_summary_value(const inference::ToyTally& tally, std::size_t poi_index,
                        const std::optional<inference::SummaryInterval>& interval) {
  std::vector<double> sample;
  for (const auto& v : tally.poi_hat) {
    if (v) sample.push_back(*v);
  }
  const auto s = inference::summarize_estimates(sample);
  // Without a summary the whole member is null: an interval passed in and the pulls are then not
  // written either.
  if (!s) return nullptr;
  Value out = Value::object();
  out["mean"] = f64_value(s->moments.mean);
  // The `mean_ci` key is left out when there is no interval, unlike `pull` below, which stays as
  // null. A reader has to test for the key itself.
  if (interval) out["mean_ci"] = summary_interval_value(*interval);
  out["n_ok"] = s->n;
  std::optional<inference::PullSummary> poi_pulls;
  // The range check keeps a tally without a pull list for the POI from being read past its end;
  // `pull` is then null, just as when the list yields no summary.
  if (poi_index < tally.pulls.size()) poi_pulls = inference::summarize_pulls(tally.pulls[poi_index]);
  out["pull"] = poi_pulls ? pull_value(*poi_pulls) : Value();
  out["pulls_by_param"] = pulls_by_param_value(tally.pulls);
  out["q16"] = f64_value(s->q16);
  out["q50"] = f64_value(s->q50);
  out["q84"] = f64_value(s->q84);
  out["std"] = f64_value(s->moments.std);
  return out;
}

// Records the outcome but does not judge it: `passed` is true exactly when the caller's failure
// list is empty, and the limits are not compared with the moments here. Limits that were not set
// come out as null.
Value toy_guardrails_value(const inference::ToyGuardrails& g, const std::optional<inference::Moments>& poi_pulls,
                           const std::vector<std::string>& failures) {
  Value range = nullptr;
  if (g.poi_pull_std_range) {
    // The pair is copied into an array to hand f64_array contiguous numbers, lower bound first: a
    // range of 0.8 to 1.2 becomes [0.8, 1.2].
    const double bounds[2] = {g.poi_pull_std_range->first, g.poi_pull_std_range->second};
    range = core::json::f64_array(bounds);
  }
  return Value::object({{"failures", core::json::string_array(failures)},
                        {"max_abs_poi_pull_mean", optional_f64_value(g.max_abs_poi_pull_mean)},
                        {"passed", failures.empty()},
                        {"poi_pull_mean", poi_pulls ? f64_value(poi_pulls->mean) : Value()},
                        {"poi_pull_std", poi_pulls ? f64_value(poi_pulls->std) : Value()},
                        {"poi_pull_std_range", std::move(range)},
                        {"require_all_converged", g.require_all_converged}});
}

// All four arguments have the same type, so swapped ones compile unnoticed; note that the count
// comes before the index. For example (50, 25, 2, 4) says that shard 2 of 4 holds toys [50..75).
Value shard_record_value(std::uint64_t start, std::uint64_t count, std::uint64_t index, std::uint64_t total) {
  return Value::object(
      {{"shard_index", index}, {"shard_n_toys", count}, {"shard_start", start}, {"shard_total", total}});
}

}  // namespace qx::cli::documents
