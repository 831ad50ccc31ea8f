// Documents of an `unbinned-fit-toys` run; see unbinned_toy_run.hpp.
#include "cli/documents/unbinned_toy_run.hpp"


#include "cli/documents/toy_study.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/rng/seeds.hpp"

namespace qx::cli::documents {

namespace {

using core::json::f64_value;
using core::json::Value;

// Without overrides this gives an empty object, not null.
Value toy_run_overrides_json(const std::map<std::string, double>& overrides) {
  Value o = Value::object();
  for (const auto& [name, value] : overrides) o[name] = f64_value(value);
  return o;
}

// Shared by the result and the metrics so that both report the same summary; it is computed anew
// on each call.
Value toy_run_summary_json(const UnbinnedToyRun& run) {
  return toy_summary_value(*run.tally, run.poi_index, run.interval);
}

// The run holds its failures as a span while toy_guardrails_value takes a vector, hence the copy.
Value toy_run_guardrails_json(const UnbinnedToyRun& run) {
  return toy_guardrails_value(*run.guardrails, run.poi_pulls,
                              std::vector<std::string>(run.guardrail_failures.begin(), run.guardrail_failures.end()));
}

// Requires poi_index to lie within `generation`: indexing a span this way is not a checked access.
double toy_run_poi_true(const UnbinnedToyRun& run) { return run.generation[run.poi_index]; }

}  // namespace

// Dereferences tally, overrides and guardrails without a test, so the caller must have set all
// three. The order of assignment is free, since the keys are sorted on writing.
std::string unbinned_toy_run_json(const UnbinnedToyRun& run) {
  Value r = Value::object();
  // The merge demands the same `gen` from all shards, so nothing specific to one shard may go in
  // here. `n_toys` is the whole study's: in 100 toys split over four equal shards each document
  // has 100 here and 25 in `results.n_toys`.
  r["gen"] = Value::object({{"inputs_sha256", std::string(run.inputs_sha256)},
                            {"n_toys", run.n_toys},
                            {"overrides", toy_run_overrides_json(*run.overrides)},
                            {"params", core::json::f64_array(run.generation)},
                            {"point", run.gen_point},
                            {"seed", run.seed},
                            {"stream_version", core::rng::kStreamVersion}});
  r["guardrails"] = toy_run_guardrails_json(run);
  r["input_schema_version"] = run.input_schema_version;
  r["parameter_names"] = core::json::string_array(run.parameter_names);
  r["poi_index"] = static_cast<std::uint64_t>(run.poi_index);
  r["results"] = toy_results_value(*run.tally, toy_run_poi_true(run));
  // An unsharded run still writes the key, as null: the merge refuses a document without `shard`
  // and reads null as the range [0, n_toys).
  r["shard"] = run.shard ? shard_record_value(run.shard->start, run.shard->count, run.shard->index,
                                                run.shard->total)
                         : Value();
  r["summary"] = toy_run_summary_json(run);
  return core::json::json_to_string_pretty(r);
}

// The counters come from this run's tally but `n_toys` is the whole study's, so for a shard they
// do not add up to it: 25 toys counted against an `n_toys` of 100, say.
Value unbinned_toy_run_metrics(const UnbinnedToyRun& run) {
  Value m = Value::object();
  m["guardrails"] = toy_run_guardrails_json(run);
  m["n_converged"] = run.tally->n_converged;
  m["n_error"] = run.tally->n_error();
  m["n_nonconverged"] = run.tally->n_nonconverged;
  m["n_toys"] = run.n_toys;
  m["poi_index"] = static_cast<std::uint64_t>(run.poi_index);
  m["poi_true"] = f64_value(toy_run_poi_true(run));
  m["summary"] = toy_run_summary_json(run);
  return m;
}

// Only the two durations and `nominal_converged` come from the batch; the pipeline name and the
// warm start flag are constants.
Value unbinned_toy_run_timing(const inference::ToyFitBatch& batch) {
  const Value toys = Value::object({{"fit_s", f64_value(batch.fit_seconds)},
                                    {"nominal_converged", batch.nominal_converged},
                                    {"pipeline", "cpu_batch"},
                                    {"sample_s", f64_value(batch.sample_seconds)},
                                    {"warm_start", true}});
  return Value::object({{"breakdown", Value::object({{"toys", toys}})}});
}

Value unbinned_toy_run_bundle_args(const UnbinnedToyRun& run) {
  // With no method all three settings stay null, so the default level 0.0 and count 0 are not
  // recorded as if they had been asked for.
  Value summary_ci = Value::object({{"conf_level", nullptr}, {"method", nullptr}, {"n_bootstrap", nullptr}});
  if (run.summary_ci.method) {
    summary_ci = Value::object({{"conf_level", f64_value(run.summary_ci.level)},
                                {"method", *run.summary_ci.method},
                                {"n_bootstrap", run.summary_ci.n_bootstrap}});
  }
  // Keys differ from the result document: `gen` is just the --gen value here, not an object, and
  // the overrides appear under `set`.
  return Value::object({{"gen", run.gen_point},
                        {"gpu", "cpu"},
                        {"n_toys", run.n_toys},
                        {"seed", run.seed},
                        {"set", toy_run_overrides_json(*run.overrides)},
                        {"summary_ci", summary_ci},
                        {"threads", run.threads}});
}

}  // namespace qx::cli::documents
