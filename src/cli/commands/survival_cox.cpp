// `survival cox-ph-fit`: checks the document, fits the Cox model, takes its
// covariances (model-based and robust) and baseline cumulative hazard from the
// survival library, and writes one JSON object.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/commands/survival.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "inference/mle.hpp"
#include "survival/cox_covariance.hpp"
#include "survival/cox_postfit.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::cli::commands {

namespace {

namespace sv = survival;
using core::json::json_f64_value;
using json = nlohmann::json;

std::unexpected<core::ErrorChain> fail(std::string message) { return support::cmd_fail(std::move(message)); }

// The command's own checks, in their order, before the model is built.
HandlerResult check_input(const documents::CoxPhInputJson& d, const std::string& ties) {
  const std::size_t n = d.times.size();
  if (n == 0) return fail("times must be non-empty");
  if (d.events.size() != n) {
    return fail("times/events length mismatch: " + std::to_string(n) + " vs " + std::to_string(d.events.size()));
  }
  for (double t : d.times) {
    if (!std::isfinite(t) || t < 0.0) return fail("times must be finite and >= 0");
  }
  if (d.x.size() != n) {
    return fail("x must have n rows: expected " + std::to_string(n) + ", got " + std::to_string(d.x.size()));
  }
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
  if (d.groups && d.groups->size() != n) return fail("groups must have length n");
  if (ties != "breslow" && ties != "efron") return fail("ties must be 'breslow' or 'efron', got: " + ties);
  return {};
}

json matrix_rows(const std::vector<double>& m, std::size_t p) {
  json rows = json::array();
  for (std::size_t a = 0; a < p; ++a) {
    rows.push_back(core::json::json_array_from_f64s(std::span<const double>(m.data() + a * p, p)));
  }
  return rows;
}

// Null, without a further warning, for the coefficients that cannot be
// estimated (reported once each beforehand).
json standard_errors(const std::vector<double>& cov, std::size_t p, const std::vector<std::string>& names,
                     std::string_view what, const std::vector<bool>& inestimable) {
  json se = json::array();
  for (std::size_t k = 0; k < p; ++k) {
    se.push_back(inestimable[k] ? json(nullptr) : standard_error_value(cov[k * p + k], what, names[k]));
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
  if (!doc) return support::cmd_fail(doc.error());
  if (auto ok = check_input(*doc, o.ties); !ok) return ok;
  const sv::CoxTies ties = o.ties == "breslow" ? sv::CoxTies::Breslow : sv::CoxTies::Efron;

  auto model = sv::CoxPhModel::create(doc->times, doc->events, doc->x, ties);
  if (!model) return fail("invalid Cox PH input: " + model.error().to_string());
  auto fit = inference::mle_fit(sv::analysis_fit_config(), *model);
  if (!fit) return fail("fit failed: " + fit.error().to_string());
  const std::size_t p = model->dim();
  const std::vector<double>& beta = fit->parameters;
  if (beta.size() != p) return fail("internal error: fitted dim mismatch");
  const std::vector<std::string> names = model->parameter_names();

  auto v = sv::cox_coefficient_covariance(*model, fit->covariance, beta, doc->x);
  if (!v) return fail(v.error().payload_text());
  for (std::size_t k = 0; k < p; ++k) {
    if (!v->inestimable[k]) continue;
    core::log::warn(kSurvivalTarget, "coefficient '" + names[k] +
                                         "' cannot be estimated from the data (no information in its covariate "
                                         "beyond the others); its se, robust_se and cov entries are written as null");
  }

  json result = json::object();
  result["se"] = standard_errors(v->cov, p, names, "standard error", v->inestimable);
  json meta = json::object();
  meta["enabled"] = robust;
  result["robust_cov"] = nullptr;
  result["robust_kind"] = nullptr;
  result["robust_se"] = nullptr;
  if (robust) {
    std::optional<std::span<const std::int64_t>> labels;
    if (doc->groups) labels = std::span<const std::int64_t>(*doc->groups);
    auto r = sv::cox_robust_sandwich(*v, doc->times, doc->events, doc->x, beta, ties, labels, cluster_correction);
    if (!r) return fail(r.error().payload_text());
    if (r->n_groups) {
      if (r->correction_factor) meta["cluster_correction_factor"] = json_f64_value(*r->correction_factor);
      meta["cluster_correction"] = cluster_correction;
      meta["kind"] = "cluster";
      meta["n_groups"] = *r->n_groups;
    } else {
      meta["kind"] = "hc0";
    }
    result["robust_cov"] = matrix_rows(r->cov, p);
    result["robust_kind"] = meta["kind"];
    result["robust_se"] = standard_errors(r->cov, p, names, "robust standard error", v->inestimable);
  }
  result["baseline_cumhaz"] = nullptr;
  result["baseline_times"] = nullptr;
  if (baseline) {
    const sv::CoxBaselineHazard h = sv::cox_baseline_cumhaz(doc->times, doc->events, doc->x, beta, ties);
    result["baseline_cumhaz"] = core::json::json_array_from_f64s(h.cumhaz);
    result["baseline_times"] = core::json::json_array_from_f64s(h.times);
  }
  result["coef"] = core::json::json_array_from_f64s(beta);
  result["converged"] = fit->converged;
  result["cov"] = matrix_rows(v->cov, p);
  result["model"] = "cox_ph";
  result["n"] = doc->times.size();
  result["n_iter"] = fit->n_iter;
  result["nll"] = json_f64_value(fit->nll);
  result["p"] = p;
  result["parameter_names"] = core::json::json_array_from_strings(names);
  result["robust_meta"] = std::move(meta);
  result["ties"] = o.ties;

  json args = json::object();
  args["baseline"] = baseline;
  args["cluster_correction"] = cluster_correction;
  args["robust"] = robust;
  args["ties"] = o.ties;
  return write_result_and_bundle(o.output, bundle, "survival_cox_ph_fit", args, o.input, result);
}

}  // namespace qx::cli::commands
