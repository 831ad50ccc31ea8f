// `survival cox-ph-fit`: checks the document, fits the Cox model, derives the
// coefficient covariance V (from the fit, or from a central-difference
// Hessian when the fit kept none), the robust sandwich V B V with the score
// residuals' meat (per subject, or per cluster with the G/(G-1) correction)
// and the baseline cumulative hazard, and writes one JSON object.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/commands/survival.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "core/json/values.hpp"
#include "core/log.hpp"
#include "inference/mle.hpp"
#include "inference/survival/cox_postfit.hpp"
#include "inference/survival/dense_inverse.hpp"
#include "inference/survival/kaplan_meier.hpp"
#include "inference/survival/log_rank.hpp"
#include "inference/survival/numeric_helpers.hpp"

namespace qx::cli::commands {

namespace {

namespace sv = inference::survival;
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

// V, p x p row-major: the fit's covariance of the per-event objective divided
// by the number of events, or the inverse of d times the central-difference
// Hessian.
support::CmdResult<std::vector<double>> coefficient_covariance(const inference::FitResult& fit,
                                                               const sv::CoxPhModel& model, std::size_t p) {
  const double d = static_cast<double>(model.n_events());
  std::vector<double> v(p * p);
  if (fit.covariance) {
    const std::vector<double>& c = *fit.covariance;
    if (c.size() != p * p) return fail("internal error: covariance has wrong length");
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) v[a * p + b] = c[b * p + a] / d;
    }
    return v;
  }
  auto h = sv::cox_central_hessian(model, fit.parameters);
  if (!h) return fail("grad_nll failed: " + h.error().to_string());
  Eigen::MatrixXd m(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b)
      m(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = d * (*h)[a * p + b];
  }
  auto inv = sv::try_inverse(m);
  if (!inv) return fail("failed to invert Hessian (covariance)");
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b)
      v[a * p + b] = (*inv)(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  }
  return v;
}

// The information matrix d H (H the central-difference Hessian of the
// per-event objective) and the coefficients it cannot estimate.
support::CmdResult<std::vector<bool>> inestimable_coefficients(const sv::CoxPhModel& model,
                                                               std::span<const double> beta,
                                                               const std::vector<std::vector<double>>& x,
                                                               std::vector<double>& information) {
  const std::size_t p = beta.size();
  const double d = static_cast<double>(model.n_events());
  auto h = sv::cox_central_hessian(model, beta);
  if (!h) return fail("grad_nll failed: " + h.error().to_string());
  information = std::move(*h);
  for (double& e : information) e *= d;
  std::vector<double> size(p, 0.0);
  for (const auto& row : x) {
    for (std::size_t k = 0; k < p; ++k) size[k] = std::max(size[k], row[k] * row[k]);
  }
  for (double& e : size) e *= d;
  return sv::cox_inestimable_coefficients(information, size, p);
}

// The inverse of the information over the estimable coefficients, NaN in the
// rows and columns of the others (p x p, row-major).
support::CmdResult<std::vector<double>> estimable_covariance(const std::vector<double>& information,
                                                             const std::vector<bool>& inestimable, std::size_t p) {
  std::vector<std::size_t> keep;
  for (std::size_t k = 0; k < p; ++k) {
    if (!inestimable[k]) keep.push_back(k);
  }
  std::vector<double> v(p * p, std::numeric_limits<double>::quiet_NaN());
  if (keep.empty()) return v;
  const auto m = static_cast<Eigen::Index>(keep.size());
  Eigen::MatrixXd sub(m, m);
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) sub(a, b) = information[keep[a] * p + keep[b]];
  }
  auto inv = sv::try_inverse(sub);
  if (!inv) return fail("failed to invert Hessian (covariance)");
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) v[keep[a] * p + keep[b]] = (*inv)(a, b);
  }
  return v;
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

  auto v = coefficient_covariance(*fit, *model, p);
  if (!v) return std::unexpected(v.error());
  // A coefficient without information (a constant covariate, a single
  // subject) would otherwise get the inversion ridge's 1/sqrt(1e-9 d) as its
  // standard error; like R's coxph it gets none.
  std::vector<double> information;
  auto inestimable = inestimable_coefficients(*model, beta, doc->x, information);
  if (!inestimable) return std::unexpected(inestimable.error());
  if (std::find(inestimable->begin(), inestimable->end(), true) != inestimable->end()) {
    for (std::size_t k = 0; k < p; ++k) {
      if (!(*inestimable)[k]) continue;
      core::log::warn(kSurvivalTarget, "coefficient '" + names[k] +
                                           "' cannot be estimated from the data (no information in its covariate "
                                           "beyond the others); its se, robust_se and cov entries are written as null");
    }
    v = estimable_covariance(information, *inestimable, p);
    if (!v) return std::unexpected(v.error());
  }

  json result = json::object();
  result["se"] = standard_errors(*v, p, names, "standard error", *inestimable);
  json meta = json::object();
  meta["enabled"] = robust;
  result["robust_cov"] = nullptr;
  result["robust_kind"] = nullptr;
  result["robust_se"] = nullptr;
  if (robust) {
    std::optional<std::span<const std::int64_t>> labels;
    if (doc->groups) labels = std::span<const std::int64_t>(*doc->groups);
    const std::vector<double> meat = sv::cox_robust_covariance(doc->times, doc->events, doc->x, beta, ties, labels);
    std::vector<double> bread = *v;
    for (double& e : bread) {
      if (std::isnan(e)) e = 0.0;  // the inestimable rows and columns take no part
    }
    std::vector<double> r = sv::cox_sandwich(bread, meat, p);
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) {
        if ((*inestimable)[a] || (*inestimable)[b]) r[a * p + b] = std::numeric_limits<double>::quiet_NaN();
      }
    }
    if (labels) {
      const std::size_t g = sv::distinct_labels(*labels).size();
      if (cluster_correction) {
        if (g < 2) return fail("cluster_correction requires at least 2 unique groups");
        const double factor = static_cast<double>(g) / static_cast<double>(g - 1);
        for (double& e : r) e *= factor;
        meta["cluster_correction_factor"] = json_f64_value(factor);
      }
      meta["cluster_correction"] = cluster_correction;
      meta["kind"] = "cluster";
      meta["n_groups"] = g;
    } else {
      meta["kind"] = "hc0";
    }
    result["robust_cov"] = matrix_rows(r, p);
    result["robust_kind"] = meta["kind"];
    result["robust_se"] = standard_errors(r, p, names, "robust standard error", *inestimable);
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
  result["cov"] = matrix_rows(*v, p);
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
