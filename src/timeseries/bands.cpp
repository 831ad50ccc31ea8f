// Marginal normal bands of states and observations.
#include "timeseries/bands.hpp"

#include <cmath>
#include <vector>

#include "timeseries/dense_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// The messages band_of can fail with, passed in so that state and observation bands share one
// computation and still report their own wording.
struct BandTexts {
  const char* non_finite;
  const char* negative;
  const char* bad_sd;
};

constexpr BandTexts kStateTexts{"non-finite mean/variance in bands", "negative marginal variance in bands",
                                "non-finite sd in bands"};
constexpr BandTexts kObsTexts{"non-finite obs mean/variance in bands", "negative obs marginal variance in bands",
                              "non-finite obs sd in bands"};

// lo and hi of one component.
CoreResult<void> band_of(double m, double v, double z, const BandTexts& texts, double& lo, double& hi) {
  if (!std::isfinite(m) || !std::isfinite(v)) return fail(CoreError::validation(texts.non_finite));
  // Rounding can leave a variance that should be zero slightly below it, so a value such as -1e-13
  // is taken as 0 and gives a band of zero width; a value of -1e-12 or lower is an error.
  if (v < 0.0) {
    if (v > -1e-12)
      v = 0.0;
    else
      return fail(CoreError::validation(texts.negative));
  }
  const double sd = std::sqrt(v);
  if (!std::isfinite(sd)) return fail(CoreError::validation(texts.bad_sd));
  // With m = 10, v = 4 and z = 1.96, sd is 2 and the band runs from 6.08 to 13.92.
  lo = m - z * sd;
  hi = m + z * sd;
  return {};
}

}  // namespace

CoreResult<NormalBands> kalman_state_bands(const VectorSeries& means, const MatrixSeries& covs, double z) {
  const std::size_t T = means.size();
  if (T == 0) return fail(CoreError::validation("means must be non-empty"));
  if (covs.size() != T) return fail(CoreError::validation("means/covs length mismatch"));
  const std::size_t dim = means.dim();
  if (dim == 0) return fail(CoreError::validation("means must have dim > 0"));
  if (covs.rows() != dim || covs.cols() != dim) return fail(CoreError::validation("covs must be T x dim x dim"));
  // The mean series is the input itself, copied; lo and hi get their T rows below and are filled
  // step by step.
  NormalBands out{means, VectorSeries(dim), VectorSeries(dim)};
  out.lo.resize(T);
  out.hi.resize(T);
  for (std::size_t t = 0; t < T; ++t) {
    const auto m = means[t];
    const MatrixView c = covs[t];
    auto lo = out.lo.at(t);
    auto hi = out.hi.at(t);
    for (std::size_t i = 0; i < dim; ++i) {
      // Off-diagonal covariances play no part, since the bands are marginal. The first component
      // that fails ends the call, and the bands filled so far are dropped.
      if (auto ok = band_of(m[i], c(i, i), z, kStateTexts, lo[i], hi[i]); !ok) return fail(ok.error());
    }
  }
  return out;
}

CoreResult<NormalBands> kalman_observation_bands(const KalmanModel& model, const VectorSeries& means,
                                                 const MatrixSeries& covs, double z) {
  const std::size_t T = means.size();
  if (T == 0) return fail(CoreError::validation("means must be non-empty"));
  if (covs.size() != T) return fail(CoreError::validation("means/covs length mismatch"));
  const std::size_t n = model.n_state();
  const std::size_t n_obs = model.n_obs();
  if (n == 0 || n_obs == 0) return fail(CoreError::validation("model dimensions must be > 0"));
  if (means.dim() != n) return fail(CoreError::validation("state mean has wrong dim"));
  if (covs.rows() != n || covs.cols() != n) return fail(CoreError::validation("state cov has wrong shape"));
  NormalBands out{VectorSeries(n_obs), VectorSeries(n_obs), VectorSeries(n_obs)};
  out.mean.resize(T);
  out.lo.resize(T);
  out.hi.resize(T);
  // Work space reused over the steps: hp holds H P (n_obs x n) and s holds H P H' + R (n_obs x
  // n_obs). Both are overwritten in full at each step, so nothing carries over.
  std::vector<double> hp(n_obs * n), s(n_obs * n_obs);
  for (std::size_t t = 0; t < T; ++t) {
    auto ym = out.mean.at(t);
    // H m goes straight into the output row, which band_of reads back below as the centre of the
    // band.
    dense::matvec(model.H.data(), n_obs, n, means[t].data(), ym.data());
    dense::matmul(model.H.data(), n_obs, n, covs[t].data, n, hp.data());
    dense::matmul_nt(hp.data(), n_obs, n, model.H.data(), n_obs, s.data());
    for (std::size_t i = 0; i < n_obs * n_obs; ++i) s[i] = s[i] + model.R.data()[i];
    auto lo = out.lo.at(t);
    auto hi = out.hi.at(t);
    for (std::size_t j = 0; j < n_obs; ++j) {
      // s is row-major, so j * n_obs + j is its diagonal: entries 0 and 3 for two observed
      // components.
      if (auto ok = band_of(ym[j], s[j * n_obs + j], z, kObsTexts, lo[j], hi[j]); !ok) return fail(ok.error());
    }
  }
  return out;
}

}  // namespace qx::timeseries
