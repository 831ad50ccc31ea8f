// The result record of every combination solver: the combined estimate, its
// confidence interval, a goodness-of-fit figure, how the optimisation went
// and the research diagnostics of the error-on-error treatment. Plain values;
// the JSON form belongs to the documents layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::combination {

inline constexpr std::string_view kResultSchemaVersion = "tarvelin_measurement_combination_result_v0";

// Method labels of the solvers, in solver order: closed form, numerical,
// numerical-paper, analytic perturbative.
inline constexpr std::string_view kGofClosedForm = "fixed_variance_gaussian";
inline constexpr std::string_view kGofNumerical = "profile_penalty_proxy";
inline constexpr std::string_view kGofNumericalPaper = "profile_penalty_proxy_paper_theta";
inline constexpr std::string_view kGofAnalytic = "analytic_perturbative_profile";
inline constexpr std::string_view kOptClosedForm = "closed_form_blue";
inline constexpr std::string_view kOptNumerical = "numerical_profile_gvm";
inline constexpr std::string_view kOptNumericalPaper = "numerical_profile_gvm_original_theta";
inline constexpr std::string_view kOptAnalytic = "analytic_perturbative_order_eps2";

struct ConfidenceInterval {
  double ci_level = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  // The standard error at every level: the covariance-weighted estimate's
  // (closed form), or half the width of the profile-likelihood interval at
  // 68.27%, where twice the negative log-likelihood rises by 1.
  double sigma = 0.0;
  // Half the width of the interval at ci_level (none in results read from
  // files written before it was recorded).
  std::optional<double> half_width;
};

struct GoodnessOfFit {
  double chi2 = 0.0;
  std::uint64_t df = 0;           // measurements minus one, 0 for a single measurement
  std::optional<double> p_value;  // absent for fewer than two measurements
  std::string method;
};

struct OptimizerDiagnostics {
  std::string method;
  std::uint64_t n_iter = 0;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
  std::string message;
};

struct PerturbativeValidityDiagnostics {
  double threshold = 1.0;
  std::vector<std::string> systematic_names;  // one per uncertain systematic
  std::vector<double> condition_values;
  std::vector<bool> within_threshold;
};

// Correction factors of order eps^2 after Lawley for the profile statistic of
// mu and for the goodness of fit, with the corrected statistics.
struct BartlettDiagnostics {
  bool supported = false;
  std::string method;
  std::optional<std::string> unsupported_reason;
  std::vector<std::string> supported_systematics;
  std::optional<double> b_mu_theta;
  std::optional<double> b_tilde_theta;
  std::optional<double> b_mu;
  std::optional<double> b_q;
  std::optional<double> w_mu_scale;
  std::optional<double> q_scale;
  std::optional<double> q_star;
  std::optional<double> p_value_star;
  std::optional<double> sigma_scale;
  std::optional<double> sigma_star;
  std::vector<double> sigma2_unbiased_estimates;
};

struct ResearchDiagnostics {
  std::string input_schema_version;
  std::uint64_t n_measurements = 0;
  std::uint64_t n_systematics = 0;
  bool requested_error_on_error = false;
  bool supports_error_on_error = true;
  std::optional<std::string> requested_solver;  // "auto" when the automatic choice ran
  std::optional<std::string> effective_solver;
  std::vector<double> corr_regularization_deltas;
  std::vector<double> profiled_variance_scales;
  std::vector<double> theta_l2_norms;
  PerturbativeValidityDiagnostics perturbative_validity;
  BartlettDiagnostics bartlett;
};

struct MeasurementCombinationResult {
  std::string schema_version;
  std::string poi;
  double mu_hat = 0.0;
  ConfidenceInterval confidence_interval;
  GoodnessOfFit goodness_of_fit;
  bool converged = false;
  std::string stability;
  OptimizerDiagnostics optimizer;
  ResearchDiagnostics diagnostics;
};

}  // namespace qx::combination
