// The diagnostics records' readers and writer.
#include "core/json/value_builders.hpp"
#include "translate/simplified/record_readers.hpp"

namespace qx::translate::simplified {

namespace json = core::json;

namespace {

// Converts the diagnostics of a simplified likelihood from and to JSON. Reading is driven by the
// json_describe tables, which tie each field name to a struct member, while writing starts at
// SimplifiedDiagnostics::to_json_value and goes through one helper for each of the two parts. The
// two directions share no list of names, so a new member has to be added both to its table and to
// its helper, or it is lost one way.
json::Value optional_u64(const std::optional<std::uint64_t>& n) { return n ? json::Value(*n) : nullptr; }

// The keys are assigned alphabetically, whereas the table below lists them in another order. Only
// the names have to agree between the two.
json::Value factorization_value(const SimplifiedFactorizationDiagnostics& f) {
  json::Value out = json::Value::object();
  out["clipped_negative_eigenvalues"] = f.clipped_negative_eigenvalues;
  out["explained_variance_fraction"] = json::f64_value(f.explained_variance_fraction);
  out["frobenius_residual"] = json::f64_value(f.frobenius_residual);
  out["input_trace"] = json::f64_value(f.input_trace);
  out["max_clipped_negative_eigenvalue_magnitude"] = json::f64_value(f.max_clipped_negative_eigenvalue_magnitude);
  out["method"] = f.method;
  out["original_rank"] = f.original_rank;
  out["retained_rank"] = f.retained_rank;
  out["retained_trace"] = json::f64_value(f.retained_trace);
  // The two split traces are optional members, unlike the other numbers of this record, and need
  // the helper that takes an optional.
  out["shared_systematic_trace"] = json::optional_f64_value(f.shared_systematic_trace);
  out["stat_covariance_trace"] = json::optional_f64_value(f.stat_covariance_trace);
  return out;
}

// Every member is optional, yet each key is assigned regardless, so the set of keys does not
// depend on which measurements were made. An absent count becomes null.
json::Value fidelity_value(const SimplifiedFidelityDiagnostics& f) {
  json::Value out = json::Value::object();
  out["bins_count"] = optional_u64(f.bins_count);
  out["max_abs_expected_delta_at_nominal"] = json::optional_f64_value(f.max_abs_expected_delta_at_nominal);
  out["max_abs_expected_delta_random_draws"] = json::optional_f64_value(f.max_abs_expected_delta_random_draws);
  out["max_abs_yield_delta"] = json::optional_f64_value(f.max_abs_yield_delta);
  out["max_rel_yield_delta"] = json::optional_f64_value(f.max_rel_yield_delta);
  out["nuisance_count_full"] = optional_u64(f.nuisance_count_full);
  out["nuisance_count_reduced"] = optional_u64(f.nuisance_count_reduced);
  out["qmu_delta_smoke"] = json::optional_f64_value(f.qmu_delta_smoke);
  out["relative_background_cov_residual"] = json::optional_f64_value(f.relative_background_cov_residual);
  out["upper_limit_ratio_smoke"] = json::optional_f64_value(f.upper_limit_ratio_smoke);
  return out;
}

}  // namespace

const json::Record<SimplifiedFactorizationDiagnostics>& json_describe(json::Tag<SimplifiedFactorizationDiagnostics>) {
  using F = SimplifiedFactorizationDiagnostics;
  // The table is built on the first call and kept for the life of the program, so the returned
  // reference stays valid, and C++ makes this initialisation happen once even with several
  // threads. The first five fields are required; those marked defaulted may be missing. Where a
  // record is read from its array form, position counts, so reordering these calls would change
  // which member a value reaches.
  static const auto r = json::record<F>("struct SimplifiedFactorizationDiagnostics")
                            .field("method", &F::method)
                            .field("original_rank", &F::original_rank)
                            .field("retained_rank", &F::retained_rank)
                            .field("explained_variance_fraction", &F::explained_variance_fraction)
                            .field("frobenius_residual", &F::frobenius_residual)
                            .field("clipped_negative_eigenvalues", &F::clipped_negative_eigenvalues, json::defaulted)
                            .field("max_clipped_negative_eigenvalue_magnitude",
                                   &F::max_clipped_negative_eigenvalue_magnitude, json::defaulted)
                            .field("input_trace", &F::input_trace, json::defaulted)
                            .field("retained_trace", &F::retained_trace, json::defaulted)
                            .field("stat_covariance_trace", &F::stat_covariance_trace, json::defaulted)
                            .field("shared_systematic_trace", &F::shared_systematic_trace, json::defaulted);
  return r;
}

const json::Record<SimplifiedFidelityDiagnostics>& json_describe(json::Tag<SimplifiedFidelityDiagnostics>) {
  using F = SimplifiedFidelityDiagnostics;
  // All ten fields are defaulted, so a record holding only some of the measurements can still be
  // read.
  static const auto r =
      json::record<F>("struct SimplifiedFidelityDiagnostics")
          .field("nuisance_count_full", &F::nuisance_count_full, json::defaulted)
          .field("nuisance_count_reduced", &F::nuisance_count_reduced, json::defaulted)
          .field("bins_count", &F::bins_count, json::defaulted)
          .field("relative_background_cov_residual", &F::relative_background_cov_residual, json::defaulted)
          .field("max_abs_expected_delta_at_nominal", &F::max_abs_expected_delta_at_nominal, json::defaulted)
          .field("max_abs_expected_delta_random_draws", &F::max_abs_expected_delta_random_draws, json::defaulted)
          .field("qmu_delta_smoke", &F::qmu_delta_smoke, json::defaulted)
          .field("upper_limit_ratio_smoke", &F::upper_limit_ratio_smoke, json::defaulted)
          .field("max_abs_yield_delta", &F::max_abs_yield_delta, json::defaulted)
          .field("max_rel_yield_delta", &F::max_rel_yield_delta, json::defaulted);
  return r;
}

const json::Record<SimplifiedDiagnostics>& json_describe(json::Tag<SimplifiedDiagnostics>) {
  // Each part may be missing independently of the other. Code that needs both has to test for
  // them, as build_simplified_export_report does.
  static const auto r = json::record<SimplifiedDiagnostics>("struct SimplifiedDiagnostics")
                            .field("factorization", &SimplifiedDiagnostics::factorization, json::defaulted)
                            .field("fidelity", &SimplifiedDiagnostics::fidelity, json::defaulted);
  return r;
}

// An absent part is written as null and its key is kept. Both optionals are tested before they are
// dereferenced.
json::Value SimplifiedDiagnostics::to_json_value() const {
  json::Value out = json::Value::object();
  out["factorization"] = factorization ? factorization_value(*factorization) : json::Value(nullptr);
  out["fidelity"] = fidelity ? fidelity_value(*fidelity) : json::Value(nullptr);
  return out;
}

}  // namespace qx::translate::simplified
