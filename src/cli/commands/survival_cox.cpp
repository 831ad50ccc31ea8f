// `survival cox-ph-fit`: checks the document, fits the Cox model, takes its
// covariances (model-based and robust) and baseline cumulative hazard from the
// survival library, and writes one JSON object.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands/survival.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/documents/survival_results.hpp"
#include "core/log.hpp"
#include "survival/cox_fit.hpp"
#include "survival/cox_postfit.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::cli::commands {

namespace {

namespace sv = survival;
using core::json::Value;

// Turns one survival document into a Cox regression report: the input is read and parsed,
// check_input refuses malformed shapes and values, and only then is the model fitted. The fit's
// results are indexed over the fitted columns while the report is indexed over all covariates, so
// spread and spread_matrix widen them before they enter the record. The robust covariance and the
// baseline hazard are optional and reuse the fit's own columns and coefficients. A failing step
// returns its error at once, so the result is written only after the whole record is filled.
std::unexpected<core::ErrorChain> fail(std::string message) { return support::cmd_fail(std::move(message)); }

// The command's own checks, in their order, before the model is built.
HandlerResult check_input(const documents::CoxPhInputJson& d, const std::string& ties) {
  const std::size_t n = d.times.size();
  if (n == 0) return fail("times must be non-empty");
  if (d.events.size() != n) {
    return fail("times/events length mismatch: " + std::to_string(n) + " vs " + std::to_string(d.events.size()));
  }
  // The isfinite test is needed beside the sign test because NaN < 0.0 is false, so a NaN time
  // would slip through; a time of exactly 0 is accepted.
  for (double t : d.times) {
    if (!std::isfinite(t) || t < 0.0) return fail("times must be finite and >= 0");
  }
  if (d.x.size() != n) {
    return fail("x must have n rows: expected " + std::to_string(n) + ", got " + std::to_string(d.x.size()));
  }
  // front() relies on the two checks above: x has n rows and n is at least 1. Row 0 sets the width
  // for the others, so rows of length 3, 3 and 2 fail at row 2 with "has len 2, expected 3".
  const std::size_t p = d.x.front().size();
  if (p == 0) return fail("x must have at least 1 feature column");
  for (std::size_t r = 0; r < n; ++r) {
    if (d.x[r].size() != p) {
      return fail("x must be rectangular: row " + std::to_string(r) + " has len " + std::to_string(d.x[r].size()) +
                  ", expected " + std::to_string(p));
    }
    for (double v : d.x[r]) {
      if (!std::isfinite(v)) return fail("x must contain only finite values");
    }
  }
  if (std::find(d.events.begin(), d.events.end(), true) == d.events.end()) return fail("need at least one event");
  // This applies whether or not robust errors are wanted, so a groups list of the wrong length is
  // refused even with the robust step switched off.
  if (d.groups && d.groups->size() != n) return fail("groups must have length n");
  // The caller maps whatever is not "breslow" to Efron, so this test keeps a misspelt method from
  // being fitted as Efron.
  if (ties != "breslow" && ties != "efron") return fail("ties must be 'breslow' or 'efron', got: " + ties);
  return {};
}

// Null (nullopt), without a further warning, for the coefficients that
// cannot be estimated (reported once each beforehand).
std::vector<std::optional<double>> standard_errors(const std::vector<double>& cov, std::size_t p,
                                                   const std::vector<std::string>& names, std::string_view what,
                                                   const std::vector<bool>& inestimable) {
  // The entries start as nullopt, so a coefficient skipped below or without a usable variance
  // needs no assignment.
  std::vector<std::optional<double>> se(p);
  for (std::size_t k = 0; k < p; ++k) {
    if (inestimable[k]) continue;
    // cov is a flat p by p matrix, so the variance of coefficient k sits at k * p + k: for p = 3
    // these are entries 0, 4 and 8.
    const Value value = standard_error_value(cov[k * p + k], what, names[k]);
    if (!value.is_null()) se[k] = value.get<double>();
  }
  return se;
}

}  // namespace

HandlerResult cmd_survival_cox_ph_fit(const args::SurvivalCoxPhFit& o, const BundleDir& bundle) {
  const bool robust = !o.no_robust;
  const bool cluster_correction = !o.no_cluster_correction;
  const bool baseline = !o.no_baseline;

  auto bytes = core::read_file_bytes(o.input);
  if (!bytes) return support::cmd_fail(bytes.error());
  auto doc = documents::CoxPhInputJson::from_json_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!doc) return std::unexpected(support::naming_document(doc.error(), "survival input", o.input));
  if (auto ok = check_input(*doc, o.ties); !ok) return ok;
  const sv::CoxTies ties = o.ties == "breslow" ? sv::CoxTies::Breslow : sv::CoxTies::Efron;

  auto cox = sv::fit_cox_ph(doc->times, doc->events, doc->x, ties, sv::analysis_fit_config());
  if (!cox) {
    const auto& e = cox.error();
    // The model and fit stages get a prefix saying what went wrong, while a covariance failure is
    // passed on with its own message only.
    switch (e.stage) {
      case sv::CoxFitStage::Model:
        return fail("invalid Cox PH input: " + e.error.to_string());
      case sv::CoxFitStage::Fit:
        return fail("fit failed: " + e.error.to_string());
      case sv::CoxFitStage::Covariance:
        return fail(e.error.payload_text());
    }
  }
  // p counts all covariates, dropped ones included, whereas beta has entries for the fitted ones
  // only. With three covariates and the middle one dropped, p is 3 and beta has 2 entries.
  const std::size_t p = cox->names.size();
  const std::vector<double>& beta = cox->fit.parameters;  // over the fitted covariates
  const std::vector<std::string>& names = cox->names;
  const std::vector<bool>& dropped = cox->dropped;
  for (std::size_t k = 0; k < p; ++k) {
    if (!dropped[k]) continue;
    core::log::warn(kSurvivalTarget, "coefficient '" + names[k] +
                                         "' cannot be estimated from the data (no information in its covariate "
                                         "beyond the others); it is left out of the fit and its coef, se, robust_se "
                                         "and cov entries are written as null");
  }
  const std::vector<bool>& infinite = cox->may_be_infinite;
  // These flags follow the fitted columns, so j must go through columns to reach the right name:
  // with covariate 1 of 0..2 dropped, j = 1 stands for covariate 2.
  for (std::size_t j = 0; j < infinite.size(); ++j) {
    if (!infinite[j]) continue;
    core::log::warn(kSurvivalTarget, "coefficient '" + names[cox->columns[j]] +
                                         "' may be infinite: the log partial likelihood is still rising along it "
                                         "where the fit stopped (its covariate separates the data, e.g. a group "
                                         "without events); its coef, se and robust_se describe the stopping "
                                         "point, not an estimate, and converged is false");
  }
  // Widened to p by p first, because standard_errors steps through the matrix with a stride of p.
  const std::vector<double> cov = cox->spread_matrix(cox->covariance.cov);

  documents::CoxFitRecord record;
  record.se = standard_errors(cov, p, names, "standard error", dropped);
  if (robust) {
    std::optional<std::span<const std::int64_t>> labels;
    // The span only borrows the labels, so doc must stay alive through the sandwich call; without
    // groups, labels stays empty.
    if (doc->groups) labels = std::span<const std::int64_t>(*doc->groups);
    auto r = sv::cox_robust_sandwich(cox->covariance, doc->times, doc->events, cox->x, beta, ties, labels,
                                     cluster_correction);
    if (!r) return fail(r.error().payload_text());
    auto& rob = record.robust.emplace();
    if (r->n_groups) {
      rob.cluster = documents::CoxFitRecord::Cluster{cluster_correction, r->correction_factor, *r->n_groups};
    }
    // The sandwich covers the fitted columns like the model-based covariance, so it needs the same
    // widening before its diagonal is read.
    rob.cov = cox->spread_matrix(r->cov);
    rob.se = standard_errors(rob.cov, p, names, "robust standard error", dropped);
  }
  if (baseline) {
    sv::CoxBaselineHazard h = sv::cox_baseline_cumhaz(doc->times, doc->events, cox->x, beta, ties);
    record.baseline = documents::CoxFitRecord::Baseline{std::move(h.times), std::move(h.cumhaz)};
  }
  record.coef = cox->spread(beta);
  // Without a finite maximum, or with no coefficient the data can estimate
  // (a single subject), the fit has not converged to an estimate, whatever
  // the minimiser's tolerances said.
  const bool any_infinite = std::find(infinite.begin(), infinite.end(), true) != infinite.end();
  // True when no entry is false, that is, when each covariate was dropped; the fit then has
  // nothing to estimate and must not count as converged.
  const bool none_estimable = std::find(dropped.begin(), dropped.end(), false) == dropped.end();
  record.converged = cox->fit.converged && !any_infinite && !none_estimable;
  record.cov = cov;
  record.n = doc->times.size();
  record.n_iter = cox->fit.n_iter;
  // The whole negative log partial likelihood (R's -loglik), not the
  // per-event objective the minimiser works on.
  record.nll = cox->fit.nll * static_cast<double>(cox->model.n_events());
  record.parameter_names = names;
  record.ties = o.ties;

  // The bundle records the switches in their positive form, as this run applied them, not the
  // --no-... flags.
  const Value args = Value::object(
      {{"baseline", baseline}, {"cluster_correction", cluster_correction}, {"robust", robust}, {"ties", o.ties}});
  return write_result_text_and_bundle(o.output, bundle, "survival_cox_ph_fit", args, o.input,
                                      documents::cox_fit_json(record));
}

}  // namespace qx::cli::commands
