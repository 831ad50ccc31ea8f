// The unit-free spectrum of a fit's Hessian: flat and negative directions,
// and the inverse over the curved ones.
#include "inference/hessian_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <Eigen/Eigenvalues>

namespace qx::inference::detail {

namespace {

// A weak direction is curved by its constraints where they carry at least
// this share of its eigenvalue (the data's curvature along a direction at
// a minimum is not negative): the constraint then bounds it, however many
// events make the data's curvature along the parameters' axes large.
constexpr double kConstraintShare = 0.1;
// ... and where that part is above the share the rounding of the direction
// gives it: a flat direction's entries on constrained parameters are of
// the order of the Hessian's rounding over the gap to the next eigenvalue,
// their constraint part that squared (1e-14 for entries of 1e-7).
constexpr double kConstraintFloor = 1e-10;
// The two steps of the curvature measured along a weak direction, in
// spreads along it, and the curvature below which the direction is flat
// once the fourth-order part is taken out (Richardson: lambda + c t^2 at
// both steps). Where the measurement is not possible, the eigenvalue itself
// is compared with kFlatCurvature.
constexpr double kSmallStep = 1e-3;
constexpr double kLargeStep = 1e-2;
constexpr double kFlatCurvature = 1e-6;
// A row belongs to a flat direction when its entry in it is at least this
// fraction of the direction's largest.
constexpr double kMember = 1e-3;
// A negative direction concerns a row whose variance it would enter by at
// least this fraction.
constexpr double kNegativeShare = 1e-2;

// Groups of rows that share a member are one group.
std::vector<std::vector<std::size_t>> merged(std::vector<std::vector<std::size_t>> groups, std::size_t k) {
  std::vector<std::size_t> parent(k);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto root = [&parent](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<char> member(k, 0);
  for (const auto& g : groups) {
    for (std::size_t i : g) {
      member[i] = 1;
      parent[root(i)] = root(g.front());
    }
  }
  std::vector<std::vector<std::size_t>> out;
  std::vector<std::size_t> slot(k, k);
  for (std::size_t i = 0; i < k; ++i) {
    if (!member[i]) continue;
    const std::size_t r = root(i);
    if (slot[r] == k) {
      slot[r] = out.size();
      out.emplace_back();
    }
    out[slot[r]].push_back(i);
  }
  return out;
}

}  // namespace

HessianSpectrum hessian_spectrum(const Eigen::MatrixXd& h, const std::vector<double>* inverse,
                                 std::span<const double> constraint_curvature, const DirectionalCurvature& curvature) {
  HessianSpectrum out;
  const auto k = static_cast<std::size_t>(h.rows());
  if (k == 0) return out;
  if (!h.allFinite()) {
    out.decomposed = true;
    out.not_positive.resize(k);
    std::iota(out.not_positive.begin(), out.not_positive.end(), std::size_t{0});
    return out;
  }
  // Rows with a zero diagonal have no spread to scale by: alone in the
  // likelihood's flat directions when their whole row is 0, otherwise a
  // saddle (a 2 x 2 minor with a zero diagonal entry is indefinite).
  std::vector<std::size_t> rows;
  std::vector<std::vector<std::size_t>> flat_groups;
  for (std::size_t i = 0; i < k; ++i) {
    const auto e = static_cast<Eigen::Index>(i);
    if (h(e, e) != 0.0) {
      rows.push_back(i);
    } else if (h.row(e).cwiseAbs().maxCoeff() == 0.0) {
      flat_groups.push_back({i});
    } else {
      out.not_positive.push_back(i);
    }
  }
  const auto m = static_cast<Eigen::Index>(rows.size());
  Eigen::VectorXd d(m);  // 1 / sqrt(|H_ii|)
  for (Eigen::Index r = 0; r < m; ++r) {
    const auto e = static_cast<Eigen::Index>(rows[r]);
    d(r) = 1.0 / std::sqrt(std::fabs(h(e, e)));
  }
  Eigen::MatrixXd s(m, m);
  for (Eigen::Index c = 0; c < m; ++c) {
    for (Eigen::Index r = 0; r < m; ++r) {
      s(r, c) = h(static_cast<Eigen::Index>(rows[r]), static_cast<Eigen::Index>(rows[c])) * d(r) * d(c);
    }
  }
  // With h's inverse C at hand, S^-1 = D^1/2 C D^1/2 bounds S's smallest
  // eigenvalue from below by 1 / |S^-1|_F and its condition number from
  // above by |S|_F |S^-1|_F.
  if (inverse != nullptr && rows.size() == k && inverse->size() == k * k) {
    double f2 = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t r = 0; r < k; ++r) {
        const double v = (*inverse)[c * k + r] / (d(static_cast<Eigen::Index>(r)) * d(static_cast<Eigen::Index>(c)));
        f2 += v * v;
      }
    }
    const double bound = s.norm() * std::sqrt(f2);
    if (std::isfinite(f2) && std::sqrt(f2) * kWeakCurvature <= 1.0 && bound <= 1e8) {
      out.condition = bound;
      return out;
    }
  }
  out.decomposed = true;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(s);
  const Eigen::VectorXd& lambda = eig.eigenvalues();
  const Eigen::MatrixXd& v = eig.eigenvectors();
  // The curvature kept for each direction: its eigenvalue, the measured
  // one, or none (flat: 0; negative: -1).
  Eigen::VectorXd kept = lambda;
  std::vector<Eigen::Index> negative;
  for (Eigen::Index j = 0; j < m; ++j) {
    const double l = lambda(j);
    if (l >= kWeakCurvature) continue;
    if (l <= -kWeakCurvature) {
      negative.push_back(j);
      continue;
    }
    // The direction in the parameters' units, and the share of its
    // curvature its constraints give.
    Eigen::VectorXd u = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(k));
    double by_constraints = 0.0;
    for (Eigen::Index r = 0; r < m; ++r) {
      u(static_cast<Eigen::Index>(rows[r])) = v(r, j) * d(r);
      if (rows[r] < constraint_curvature.size()) {
        by_constraints += constraint_curvature[rows[r]] * v(r, j) * v(r, j) * d(r) * d(r);
      }
    }
    if (by_constraints >= kConstraintFloor && by_constraints >= kConstraintShare * std::fabs(l)) {
      kept(j) = std::max(l, by_constraints);
      continue;
    }
    double measured = l;
    bool flat = std::fabs(l) <= kFlatCurvature;
    if (curvature) {
      const std::optional<double> a = curvature(u, kSmallStep), b = curvature(u, kLargeStep);
      if (a && b) {
        const double t = kLargeStep / kSmallStep;
        measured = (t * t * *a - *b) / (t * t - 1.0);
        flat = std::fabs(measured) <= kFlatCurvature;
        // A curvature that grows as the square of the step is the valley's
        // bend alone (its NLL grows as the fourth power); where the spreads
        // are wide (few counts) that bend is strong enough at these steps
        // for its next order to be left in the difference, so the
        // extrapolation is taken again from a step ten times smaller.
        if (!flat && *a > 0.0 && *b >= 0.5 * t * t * *a) {
          if (const std::optional<double> c = curvature(u, kSmallStep / t)) {
            measured = (t * t * *c - *a) / (t * t - 1.0);
            flat = std::fabs(measured) <= kFlatCurvature;
          }
        }
      }
    }
    if (flat) {
      kept(j) = 0.0;
      std::vector<std::size_t> group;
      const double largest = v.col(j).cwiseAbs().maxCoeff();
      for (Eigen::Index r = 0; r < m; ++r) {
        if (std::fabs(v(r, j)) >= kMember * largest) group.push_back(rows[r]);
      }
      flat_groups.push_back(std::move(group));
    } else if (measured > 0.0) {
      kept(j) = measured;
    } else {
      negative.push_back(j);
    }
  }
  for (const Eigen::Index j : negative) kept(j) = -1.0;
  out.flat = merged(std::move(flat_groups), k);
  std::vector<char> in_flat(k, 0);
  for (const auto& g : out.flat) {
    for (std::size_t i : g) in_flat[i] = 1;
  }

  // The inverse over the curved directions, in S's scale, then in the
  // parameters' units.
  Eigen::MatrixXd cs = Eigen::MatrixXd::Zero(m, m);
  double lmin = std::numeric_limits<double>::infinity(), lmax = 0.0;
  for (Eigen::Index j = 0; j < m; ++j) {
    if (!(kept(j) > 0.0)) continue;
    cs.noalias() += v.col(j) * v.col(j).transpose() / kept(j);
    lmin = std::min(lmin, kept(j));
    lmax = std::max(lmax, kept(j));
  }
  out.condition = lmax > 0.0 ? lmax / lmin : 1.0;
  for (const Eigen::Index j : negative) {
    const double l = std::fabs(lambda(j));
    for (Eigen::Index r = 0; r < m; ++r) {
      const double share = v(r, j) * v(r, j) / l;
      if (share >= kNegativeShare * cs(r, r) && !in_flat[rows[r]]) out.not_positive.push_back(rows[r]);
    }
  }
  std::sort(out.not_positive.begin(), out.not_positive.end());
  out.not_positive.erase(std::unique(out.not_positive.begin(), out.not_positive.end()), out.not_positive.end());
  if (out.flat.empty() && out.not_positive.empty() && inverse != nullptr) return out;
  std::vector<double> c(k * k, 0.0);
  for (Eigen::Index b = 0; b < m; ++b) {
    for (Eigen::Index a = 0; a < m; ++a) c[rows[b] * k + rows[a]] = cs(a, b) * d(a) * d(b);
  }
  out.covariance = std::move(c);
  return out;
}

}  // namespace qx::inference::detail
