// The result document of `unbinned-fit` and `hybrid-fit`: the best-fit
// point with its uncertainties and covariance, the minimiser's counters and
// diagnostics, and the members only one of the two commands writes. Written
// as pretty JSON text, keys in ascending byte order, non-finite numbers as
// null, no line feed at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::cli::documents {

struct FitRecord {
  std::vector<std::string> parameter_names;
  std::vector<double> bestfit;
  std::vector<double> uncertainties;
  std::optional<std::vector<double>> covariance;  // row by row, n*n; null when absent
  // The covariance and uncertainties are the sandwich estimate of a
  // likelihood of weighted events, written as "covariance_estimate":
  // "sandwich"; else the inverse Hessian, "inverse_hessian".
  bool sandwich = false;
  double nll = 0.0;                               // "twice_nll" is written beside it
  double initial_nll = 0.0;
  double edm = 0.0;
  double final_grad_norm = 0.0;
  bool converged = false;
  std::string termination_reason;
  std::uint64_t n_iter = 0;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
  std::uint64_t n_active_bounds = 0;
  std::optional<std::uint64_t> poi_index;  // null when there is none

  // `hybrid-fit`: the parameters that end on a bound, with the convention
  // of their uncertainty there ("on_bound", as `fit` writes it).
  struct OnBound {
    std::string name;
    bool upper = false;
    bool held = false;  // "one_sided", else "full_inverse"
  };
  std::optional<std::vector<OnBound>> on_bound;

  // `unbinned-fit`: the schema version of the specification read.
  std::optional<std::string> input_schema_version;

  // `hybrid-fit`: "hybrid": true and the parameter counts of the two parts.
  struct HybridCounts {
    std::uint64_t n_binned_params = 0;
    std::uint64_t n_unbinned_params = 0;
    std::uint64_t n_shared = 0;
  };
  std::optional<HybridCounts> hybrid;
};

std::string fit_record_json(const FitRecord& fit);

}  // namespace qx::cli::documents
