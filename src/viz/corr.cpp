// The correlation artifact builder.
#include <cmath>
#include <string>

#include "inference/mle.hpp"
#include "model/model.hpp"
#include "viz/clock.hpp"
#include "viz/fit_builders.hpp"

namespace qx::viz {

// Divides each covariance entry by the two parameters' fit uncertainties to get the correlation.
// The checks come first because the loops below index the covariance and the uncertainties without
// bounds checks. The thread count goes only into the metadata.
core::CoreResult<CorrArtifact> build_corr_artifact(const model::HistFactoryModel& model,
                                                   const inference::FitResult& fit, std::uint64_t threads,
                                                   bool include_covariance) {
  using core::CoreError;
  const auto& params = model.parameters();
  const std::size_t n = params.size();
  const std::size_t m = fit.parameters.size();
  // Fit and model are matched by position: entry i of the fit is taken to be parameter i of the
  // model. Only the lengths are compared, not the names.
  if (m != n) {
    return core::fail(CoreError::validation("fit/model parameter length mismatch: fit=" + std::to_string(m) +
                                            " model=" + std::to_string(n)));
  }
  if (!fit.covariance) {
    return core::fail(CoreError::validation("fit result covariance is required for correlation artifact"));
  }
  const std::vector<double>& cov = *fit.covariance;
  // The covariance is a flat, row-major n by n list: with 3 parameters it has 9 numbers, and row
  // 1, column 2 is at index 5.
  if (cov.size() != n * n) {
    return core::fail(CoreError::validation("covariance length mismatch: got=" + std::to_string(cov.size()) +
                                            " expected=" + std::to_string(n * n)));
  }
  if (fit.uncertainties.size() < n) {
    return core::fail(
        CoreError::validation("fit uncertainties length mismatch: got=" + std::to_string(fit.uncertainties.size()) +
                              " expected=" + std::to_string(m)));
  }

  CorrArtifact artifact;
  artifact.parameter_names.reserve(n);
  for (const auto& p : params) artifact.parameter_names.push_back(p.name);
  if (const auto poi = model.poi_index(); poi && *poi < n) artifact.poi_name = params[*poi].name;
  const auto usable = [](double s) { return std::isfinite(s) && s > 0.0; };
  // Entries that can't be computed stay 0, so a parameter with a zero or non-finite uncertainty
  // has a zero row and column, its diagonal included.
  artifact.corr.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    const double si = fit.uncertainties[i];
    if (!usable(si)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      const double sj = fit.uncertainties[j];
      const double c = cov[i * n + j];
      // A covariance of 0.02 with uncertainties 0.1 and 0.4 gives 0.5. The result is not clamped,
      // and the diagonal is 1 only where the uncertainty squared equals the variance.
      if (usable(sj) && std::isfinite(c)) artifact.corr[i][j] = c / (si * sj);
    }
  }
  if (include_covariance) {
    std::vector<std::vector<double>> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i].assign(cov.begin() + i * n, cov.begin() + (i + 1) * n);
    artifact.covariance = std::move(rows);
  }
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  artifact.schema_version = kCorrSchema;
  artifact.meta = make_meta<CorrKind>(*now, threads);
  artifact.bin_parameters = bin_parameters_of(model);
  return artifact;
}

}  // namespace qx::viz
