// Splitting the uncertainty of the parameter of interest; see the header.
#include "inference/poi_uncertainty_split.hpp"

#include <cmath>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace qx::inference {

namespace {

// Inverts the covariance over the parameters the fit moved, then inverts back two blocks of that
// inverse: the parameter of interest alone, and together with the free unconstrained ones. A
// parameter left out of a block counts as held, so the variance grows from block to block and the
// differences are the parts. Any failed check gives no split rather than a partial one.
double root_of_non_negative(double x) { return x > 0.0 ? std::sqrt(x) : 0.0; }

}  // namespace

std::optional<PoiUncertaintySplit> split_poi_uncertainty(const FitResult& fit, std::size_t poi,
                                                         const std::vector<bool>& constrained) {
  const std::size_t n = fit.parameters.size();
  if (!fit.covariance || fit.covariance->size() != n * n || poi >= n || constrained.size() != n) return std::nullopt;
  const std::vector<double>& c = *fit.covariance;
  for (const double v : c) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // The parameters the fit moved; held ones have no variance.
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < n; ++i) {
    // A held parameter's zero row would make the matrix singular and the factorisation below fail.
    if (c[i * n + i] > 0.0) moved.push_back(i);
  }
  const double var_poi = c[poi * n + poi];
  // Past this check `poi` is surely in `moved`, so the loop below finds its position `p`.
  if (!(var_poi > 0.0)) return std::nullopt;

  const auto k = static_cast<Eigen::Index>(moved.size());
  Eigen::MatrixXd cm(k, k);
  Eigen::Index p = 0;
  for (Eigen::Index r = 0; r < k; ++r) {
    if (moved[static_cast<std::size_t>(r)] == poi) p = r;
    for (Eigen::Index s = 0; s < k; ++s) {
      cm(r, s) = c[moved[static_cast<std::size_t>(s)] * n + moved[static_cast<std::size_t>(r)]];
    }
  }
  const Eigen::LLT<Eigen::MatrixXd> llt(cm);
  if (llt.info() != Eigen::Success) return std::nullopt;
  const Eigen::MatrixXd h = llt.solve(Eigen::MatrixXd::Identity(k, k));

  PoiUncertaintySplit out;
  // `p` must stay first: the solve below reads entry 0 as its variance.
  std::vector<Eigen::Index> a{p};  // the parameter of interest and the free unconstrained ones
  for (Eigen::Index r = 0; r < k; ++r) {
    if (r == p) continue;
    if (constrained[moved[static_cast<std::size_t>(r)]]) {
      ++out.n_constrained;
    } else {
      a.push_back(r);
      ++out.n_free;
    }
  }
  if (!(h(p, p) > 0.0)) return std::nullopt;
  const double var_stat = 1.0 / h(p, p);
  const auto m = static_cast<Eigen::Index>(a.size());
  Eigen::MatrixXd haa(m, m);
  for (Eigen::Index r = 0; r < m; ++r) {
    for (Eigen::Index s = 0; s < m; ++s) haa(r, s) = h(a[static_cast<std::size_t>(r)], a[static_cast<std::size_t>(s)]);
  }
  const Eigen::LLT<Eigen::MatrixXd> llt_a(haa);
  if (llt_a.info() != Eigen::Success) return std::nullopt;
  Eigen::VectorXd e0 = Eigen::VectorXd::Zero(m);
  e0(0) = 1.0;
  // Solving for the first unit vector gives the inverse's first column, whose entry 0 is the
  // variance wanted.
  const double var_stat_free = llt_a.solve(e0)(0);
  if (!std::isfinite(var_stat) || !std::isfinite(var_stat_free)) return std::nullopt;

  out.total = std::sqrt(var_poi);
  out.data_statistics = std::sqrt(var_stat);
  // With C = [[4, 1], [1, 1]] and the second parameter constrained, H_pp = 1/3, so both held
  // variances are 3: this part is 0, the constrained one sqrt(4 - 3) = 1, the total 2.
  out.free_parameters = root_of_non_negative(var_stat_free - var_stat);
  out.constrained = root_of_non_negative(var_poi - var_stat_free);
  return out;
}

}  // namespace qx::inference
