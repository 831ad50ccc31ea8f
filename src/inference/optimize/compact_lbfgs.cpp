// Compact limited-memory BFGS matrix, generalised Cauchy point and subspace
// minimisation. Equation references are to Byrd, Lu, Nocedal and Zhu,
// "A limited memory algorithm for bound constrained optimization",
// SIAM J. Sci. Comput. 16 (1995) 1190.
#include "inference/optimize/compact_lbfgs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/LU>
#include <immintrin.h>

#include "core/cpu_features.hpp"
#include "inference/optimize/pivoted_solve.hpp"
#include "inference/optimize/subspace_kernels.hpp"
#include "inference/optimize/small_product.hpp"

namespace qx::inference::detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Whether none of the n entries is infinite or NaN: v - v is +0 for a
// finite v and NaN otherwise, so a sum of those is +0 exactly when all are
// finite. Four lanes at a time where the processor offers AVX.
__attribute__((target("avx"))) bool all_finite_avx(const double* v, std::size_t n) {
  __m256d acc = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i);
    acc = _mm256_add_pd(acc, _mm256_sub_pd(x, x));
  }
  const bool lanes = _mm256_movemask_pd(_mm256_cmp_pd(acc, _mm256_setzero_pd(), _CMP_EQ_OQ)) == 0xF;
  _mm256_zeroupper();
  double rest = 0.0;
  for (; i < n; ++i) rest = rest + (v[i] - v[i]);
  return lanes && rest == 0.0;
}

// zx = x / sigma and zg = g sigma, entry by entry.
__attribute__((target("avx"))) void to_scaled_avx(double* zx, double* zg, const double* x, const double* g,
                                                   const double* sigma, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d s = _mm256_loadu_pd(sigma + i);
    _mm256_storeu_pd(zx + i, _mm256_div_pd(_mm256_loadu_pd(x + i), s));
    _mm256_storeu_pd(zg + i, _mm256_mul_pd(_mm256_loadu_pd(g + i), s));
  }
  _mm256_zeroupper();
  for (; i < n; ++i) {
    zx[i] = x[i] / sigma[i];
    zg[i] = g[i] * sigma[i];
  }
}

void to_scaled(double* zx, double* zg, const double* x, const double* g, const double* sigma, std::size_t n) {
  static const bool avx = core::cpu_has_avx();
  if (avx) return to_scaled_avx(zx, zg, x, g, sigma, n);
  for (std::size_t i = 0; i < n; ++i) {
    zx[i] = x[i] / sigma[i];
    zg[i] = g[i] * sigma[i];
  }
}

bool all_finite(const double* v, std::size_t n) {
  static const bool avx = core::cpu_has_avx();
  if (avx) return all_finite_avx(v, n);
  double acc = 0.0;
  for (std::size_t i = 0; i < n; ++i) acc = acc + (v[i] - v[i]);
  return acc == 0.0;
}

}  // namespace

struct CompactLbfgs::State {
  Index n = 0;
  Index cap = 0;  // memory
  Index col = 0;  // pairs held, oldest in column 0
  double theta = 1.0;
  MatrixXd s;           // n x cap
  MatrixXd sy, ss, yy;  // cap x cap: s_i.y_j, s_i.s_j, y_i.y_j

  // Per-step scratch, kept to avoid allocating on every iteration.
  MatrixXd m;  // the middle matrix M (2col x 2col)
  MatrixXd k;  // its inverse K = [[-D, L^T], [L, theta S^T S]]
  std::vector<double> d;
  std::vector<unsigned char> at_bound;
  std::vector<std::pair<double, Index>> breaks;
  std::vector<Index> free_idx, fixed_idx;
  // Scaling: the model works in z = x / sigma (empty: no scaling).
  std::vector<double> sigma;
  std::vector<double> zx, zg, zt;
  std::vector<BoxBound> zb;
  std::vector<BoxBound> zb_of;  // the box zb was scaled from
  bool zb_valid = false;        // zb holds zb_of in the current scales

  // W = [Y, theta S] (n x 2col). The pairs' y vectors live in its left
  // half, so only theta S is written at each step.
  MatrixXd w;
  MatrixXd wf;  // the rows of W of the free variables
  // Scratch of the step.
  std::vector<double> projected, wmc;
  std::vector<double> p, cc, v, wb, mc, r, du, z, wz, step, wd;
  // Scratch of add().
  std::vector<double> sv, yv, s_y, y_s, s_s, y_y;
  std::vector<double> fixed_rows;  // the rows of W of the variables on a bound, row after row

  auto y_cols(Index count) { return w.leftCols(count); }

  void form_w() { w.rightCols(col) = theta * s.leftCols(col); }

  // Scratch of the middle matrix, kept from step to step.
  MatrixXd l, t, tinv, m21, m21_raw, m11, lhs, rhs;
  VectorXd dinv;
  Eigen::LLT<MatrixXd> llt;
  // Scratch of the subspace step.
  MatrixXd wtw, nmat;

  // Forms K and M = K^-1 through the Schur complement T = theta S^T S + L D^-1 L^T,
  // which is positive definite whenever the pairs are. False when it is not.
  // The three products and T^-1 go through add_product and factor_inverse
  // where those repeat Eigen's product and LLT solve to the bit (the scaled
  // operands formed first, as Eigen's product forms them), through Eigen
  // otherwise.
  bool form_middle() {
    const auto uc = static_cast<std::size_t>(col);
    if (!add_product_covers(uc, uc, uc)) return form_middle_eigen();
    const Index c = col;
    const auto at = [c](Index i, Index j) { return static_cast<std::size_t>(i + j * c); };
    const auto at2 = [c](Index i, Index j) { return static_cast<std::size_t>(i + j * 2 * c); };
    dinv.resize(c);
    l.resize(c, c);
    t.resize(c, c);
    lhs.resize(c, c);
    rhs.resize(c, c);
    double* lp = l.data();
    double* tp = t.data();
    double* ap = lhs.data();
    double* bp = rhs.data();
    for (Index i = 0; i < c; ++i) dinv(i) = 1.0 / sy(i, i);
    for (Index j = 0; j < c; ++j) {
      for (Index i = 0; i < c; ++i) {
        lp[at(i, j)] = j < i ? sy(i, j) : 0.0;
        tp[at(i, j)] = theta * ss(i, j);
      }
    }
    // T = theta S^T S + (L D^-1) L^T.
    for (Index j = 0; j < c; ++j) {
      for (Index i = 0; i < c; ++i) {
        ap[at(i, j)] = lp[at(i, j)] * dinv(j);
        bp[at(i, j)] = lp[at(j, i)];
      }
    }
    // The zero terms are left out where every other factor is finite.
    const bool finite_l = all_finite(dinv.data(), uc) && all_finite(lp, uc * uc);
    add_product_skipping(tp, uc, ap, uc, bp, uc, uc, uc, uc, finite_l ? ZeroTerms::BelowBoth : ZeroTerms::None);
    llt.compute(t);
    if (llt.info() != Eigen::Success) return false;
    tinv.resize(c, c);
    factor_inverse(llt.matrixLLT().data(), uc, tinv.data());
    // M21 = T^-1 L D^-1: the product first, then its columns scaled.
    m21_raw.resize(c, c);
    double* rp = m21_raw.data();
    std::fill(rp, rp + uc * uc, 0.0);
    const bool finite_tinv = all_finite(tinv.data(), uc * uc);
    add_product_skipping(rp, uc, tinv.data(), uc, lp, uc, uc, uc, uc,
                         finite_tinv ? ZeroTerms::AboveColumn : ZeroTerms::None);
    m21.resize(c, c);
    double* m21p = m21.data();
    for (Index j = 0; j < c; ++j) {
      for (Index i = 0; i < c; ++i) m21p[at(i, j)] = rp[at(i, j)] * dinv(j);
    }
    // M11 = D^-1 L^T M21 - D^-1.
    for (Index j = 0; j < c; ++j) {
      for (Index i = 0; i < c; ++i) ap[at(i, j)] = dinv(i) * lp[at(j, i)];
    }
    m11.resize(c, c);
    double* m11p = m11.data();
    std::fill(m11p, m11p + uc * uc, 0.0);
    const bool finite_m21 = finite_l && all_finite(m21p, uc * uc);
    add_product_skipping(m11p, uc, ap, uc, m21p, uc, uc, uc, uc, finite_m21 ? ZeroTerms::AboveRow : ZeroTerms::None);
    for (Index i = 0; i < c; ++i) m11p[at(i, i)] -= dinv(i);
    m.resize(2 * c, 2 * c);
    k.resize(2 * c, 2 * c);
    double* mp = m.data();
    double* kp = k.data();
    const double* ti = tinv.data();
    // M = [[M11, M21^T], [M21, T^-1]], K = [[-D, L^T], [L, theta S^T S]],
    // column by column.
    for (Index j = 0; j < c; ++j) {
      double* m_left = mp + at2(0, j);
      double* m_right = mp + at2(0, j + c);
      double* k_left = kp + at2(0, j);
      double* k_right = kp + at2(0, j + c);
      for (Index i = 0; i < c; ++i) {
        m_left[i] = m11p[at(i, j)];
        m_left[i + c] = m21p[at(i, j)];
        m_right[i] = m21p[at(j, i)];
        m_right[i + c] = ti[at(i, j)];
        k_left[i] = i == j ? -sy(i, i) : 0.0;
        k_left[i + c] = lp[at(i, j)];
        k_right[i] = lp[at(j, i)];
        k_right[i + c] = theta * ss(i, j);
      }
    }
    // M's blocks: M21 and T^-1 were checked on the way when the skipping
    // products were taken.
    if (finite_tinv && finite_m21) return all_finite(m11p, uc * uc);
    return all_finite(mp, 4 * uc * uc);
  }

  // form_middle through Eigen's expressions, for the pair counts
  // add_product does not cover.
  bool form_middle_eigen() {
    const Index c = col;
    l.setZero(c, c);
    dinv.resize(c);
    for (Index i = 0; i < c; ++i) {
      dinv(i) = 1.0 / sy(i, i);
      for (Index j = 0; j < i; ++j) l(i, j) = sy(i, j);
    }
    t.resize(c, c);
    t.noalias() = theta * ss.topLeftCorner(c, c) + l * dinv.asDiagonal() * l.transpose();
    llt.compute(t);
    if (llt.info() != Eigen::Success) return false;
    tinv.resize(c, c);
    tinv.noalias() = llt.solve(MatrixXd::Identity(c, c));
    m.resize(2 * c, 2 * c);
    // M21 = T^-1 L D^-1: the product first, then its columns scaled.
    m21_raw.resize(c, c);
    m21_raw.noalias() = tinv * l;
    m21.resize(c, c);
    m21.noalias() = m21_raw * dinv.asDiagonal();
    m.bottomRightCorner(c, c) = tinv;
    m.bottomLeftCorner(c, c) = m21;
    m.topRightCorner(c, c) = m21.transpose();
    m11.resize(c, c);
    m11.noalias() = dinv.asDiagonal() * l.transpose() * m21;
    for (Index i = 0; i < c; ++i) m11(i, i) -= dinv(i);
    m.topLeftCorner(c, c) = m11;
    k.resize(2 * c, 2 * c);
    k.setZero();
    for (Index i = 0; i < c; ++i) k(i, i) = -sy(i, i);
    k.bottomLeftCorner(c, c) = l;
    k.topRightCorner(c, c) = l.transpose();
    k.bottomRightCorner(c, c) = theta * ss.topLeftCorner(c, c);
    return m.allFinite();
  }
};

CompactLbfgs::CompactLbfgs(std::size_t n, std::size_t memory) : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.n = static_cast<Index>(n);
  st.cap = static_cast<Index>(std::max<std::size_t>(memory, 0));
  st.s = MatrixXd::Zero(st.n, st.cap);
  st.sy = MatrixXd::Zero(st.cap, st.cap);
  st.ss = MatrixXd::Zero(st.cap, st.cap);
  st.yy = MatrixXd::Zero(st.cap, st.cap);
  st.d.resize(n);
  st.at_bound.resize(n);
  st.breaks.reserve(n);
  st.free_idx.reserve(n);
  st.fixed_idx.reserve(n);
}

CompactLbfgs::~CompactLbfgs() = default;

std::size_t CompactLbfgs::size() const { return static_cast<std::size_t>(state_->col); }
double CompactLbfgs::theta() const { return state_->theta; }

void CompactLbfgs::set_theta(double theta) {
  if (theta > 0.0 && std::isfinite(theta)) state_->theta = theta;
}

void CompactLbfgs::reset() { state_->col = 0; }

bool CompactLbfgs::add(std::span<const double> s_in, std::span<const double> y_in, double gs) {
  State& st = *state_;
  if (st.cap == 0) return false;
  const auto un = static_cast<std::size_t>(st.n);
  std::vector<double>& sv = st.sv;
  std::vector<double>& yv = st.yv;
  sv.assign(s_in.begin(), s_in.begin() + st.n);
  yv.assign(y_in.begin(), y_in.begin() + st.n);
  if (!st.sigma.empty()) {
    for (std::size_t i = 0; i < un; ++i) {
      sv[i] /= st.sigma[i];
      yv[i] *= st.sigma[i];
    }
  }
  const double sy = packet_dot(sv.data(), yv.data(), un);  // sv.dot(yv)
  const double yy = packet_dot(yv.data(), yv.data(), un);  // yv.squaredNorm()
  if (!(sy > kEps * -gs) || !std::isfinite(sy) || !(yy > 0.0) || !std::isfinite(yy)) return false;

  if (st.col == st.cap) {
    // Drop the oldest pair: shift every column and the small matrices by one.
    const auto kept = static_cast<std::size_t>(st.cap - 1) * un;
    std::copy(st.s.data() + un, st.s.data() + un + kept, st.s.data());
    std::copy(st.w.data() + un, st.w.data() + un + kept, st.w.data());
    const Index r = st.cap - 1;
    // Entry (i, j) takes (i + 1, j + 1), in storage order: every source lies
    // beyond the entries written before it.
    for (MatrixXd* small : {&st.sy, &st.ss, &st.yy}) {
      for (Index j = 0; j < r; ++j) {
        for (Index i = 0; i < r; ++i) (*small)(i, j) = (*small)(i + 1, j + 1);
      }
    }
    st.col = r;
  }
  const Index c = st.col;
  // W holds the y vectors in its left half: it grows with the pair count
  // (its leading columns kept), and the theta S half is written per step.
  if (st.w.cols() != 2 * (c + 1)) st.w.conservativeResize(st.n, 2 * (c + 1));
  std::copy(sv.begin(), sv.end(), st.s.col(c).data());
  std::copy(yv.begin(), yv.end(), st.w.col(c).data());
  const auto pairs = static_cast<std::size_t>(c + 1);
  std::vector<double>& s_y = st.s_y;  // s_i . y_new
  std::vector<double>& y_s = st.y_s;  // y_i . s_new
  std::vector<double>& s_s = st.s_s;
  std::vector<double>& y_y = st.y_y;
  s_y.resize(pairs);
  y_s.resize(pairs);
  s_s.resize(pairs);
  y_y.resize(pairs);
  if (pairs >= 2) {
    // S^T y and the others as Eigen's products of the transposed columns.
    transposed_times2(s_y.data(), s_s.data(), st.s.data(), un, yv.data(), sv.data(), pairs);
    transposed_times2(y_s.data(), y_y.data(), st.w.data(), un, sv.data(), yv.data(), pairs);
  } else {
    // One pair: Eigen takes each product as a dot product.
    const Eigen::Map<const VectorXd> s_new(sv.data(), st.n), y_new(yv.data(), st.n);
    s_y[0] = (st.s.leftCols(1).transpose() * y_new)(0);
    y_s[0] = (st.y_cols(1).transpose() * s_new)(0);
    s_s[0] = (st.s.leftCols(1).transpose() * s_new)(0);
    y_y[0] = (st.y_cols(1).transpose() * y_new)(0);
  }
  for (Index i = 0; i <= c; ++i) {
    st.sy(i, c) = s_y[i];
    st.sy(c, i) = y_s[i];
    st.ss(i, c) = st.ss(c, i) = s_s[i];
    st.yy(i, c) = st.yy(c, i) = y_y[i];
  }
  st.sy(c, c) = sy;
  st.col = c + 1;
  st.theta = yy / sy;
  return true;
}

namespace {

// The breakpoints of the Cauchy search in increasing order, ties by index
// (the pairs are distinct, so the order is unique): the search usually stops
// at the first or second, so the smallest is found by a scan of those left
// until kBreakScans have been taken, and from a heap after that.
constexpr int kBreakScans = 4;

class BreakOrder {
 public:
  // The first `count` entries of `breaks`.
  BreakOrder(std::vector<std::pair<double, Index>>& breaks, std::size_t count) : b_(breaks), live_(count) { find(); }
  bool empty() const { return live_ == 0; }
  const std::pair<double, Index>& front() const { return b_[heap_ ? 0 : at_]; }
  void pop() {
    if (heap_) {
      std::pop_heap(b_.begin(), b_.begin() + static_cast<std::ptrdiff_t>(live_), later_);
      --live_;
      return;
    }
    b_[at_] = b_[live_ - 1];
    --live_;
    if (++taken_ >= kBreakScans) {
      std::make_heap(b_.begin(), b_.begin() + static_cast<std::ptrdiff_t>(live_), later_);
      heap_ = true;
      return;
    }
    find();
  }

 private:
  // The smallest breakpoint, then the lowest index among those equal to it.
  void find() {
    at_ = 0;
    if (live_ == 0) return;
    double t = b_[0].first;
    for (std::size_t i = 1; i < live_; ++i) t = b_[i].first < t ? b_[i].first : t;
    Index index = std::numeric_limits<Index>::max();
    for (std::size_t i = 0; i < live_; ++i) {
      const bool lower = b_[i].first == t && b_[i].second < index;
      index = lower ? b_[i].second : index;
      at_ = lower ? i : at_;
    }
  }
  std::vector<std::pair<double, Index>>& b_;
  std::size_t live_;
  std::size_t at_ = 0;
  int taken_ = 0;
  bool heap_ = false;
  std::greater<std::pair<double, Index>> later_;
};

// The step in the model's own (scaled) variables. Every product with W or M
// goes through the kernels of subspace_kernels.hpp, which form Eigen's sums
// of the expressions in the comments, into the state's buffers.
double model_step(CompactLbfgs::State& st, std::span<const double> x, std::span<const double> g,
                  std::span<const BoxBound> bounds, std::vector<double>& target) {
  const Index n = st.n;
  const Index c = st.col;
  const double theta = st.theta;
  const bool bounded = !bounds.empty();
  const auto un = static_cast<std::size_t>(n);
  const auto m2 = static_cast<std::size_t>(2 * c);
  auto lo = [&](Index i) { return bounded ? bounds[i].first : -kInf; };
  auto hi = [&](Index i) { return bounded ? bounds[i].second : kInf; };

  if (c > 0 && !st.form_middle()) return -1.0;
  if (c > 0) st.form_w();
  const double* w = st.w.data();
  const double* mid = st.m.data();

  // ---- Generalised Cauchy point (section 4) ----
  target.assign(x.begin(), x.end());  // holds the Cauchy point until the subspace step
  std::vector<double>& d = st.d;
  st.breaks.resize(un);
  std::size_t n_breaks = 0;
  double f1 = 0.0;
  for (Index i = 0; i < n; ++i) {
    const double gi = g[i];
    double t = kInf;
    if (gi < 0.0 && hi(i) < kInf) {
      t = (x[i] - hi(i)) / gi;
    } else if (gi > 0.0 && lo(i) > -kInf) {
      t = (x[i] - lo(i)) / gi;
    }
    if (t <= 0.0) {
      // On a bound with the gradient pointing out of the box: held there.
      d[i] = 0.0;
      st.at_bound[i] = 1;
    } else {
      d[i] = -gi;
      st.at_bound[i] = 0;
      f1 -= gi * gi;
      st.breaks[n_breaks] = {t, i};
      n_breaks += t < kInf ? 1 : 0;
    }
  }
  BreakOrder order(st.breaks, n_breaks);

  // p = W^T d, cc = W^T (x_cp - x).
  std::vector<double>& p = st.p;
  std::vector<double>& cc = st.cc;
  std::vector<double>& v = st.v;
  std::vector<double>& wb = st.wb;
  p.assign(m2, 0.0);
  cc.assign(m2, 0.0);
  v.resize(m2);
  wb.resize(m2);
  if (c > 0) transposed_times(p.data(), w, un, d.data(), m2);
  double f2 = -theta * f1;
  if (c > 0) {
    matrix_times(v.data(), mid, m2, p.data(), m2);  // p.dot(M p)
    f2 = f2 - packet_dot(p.data(), v.data(), m2);
  } else {
    f2 = f2 - 0.0;
  }
  const double f2_org = f2;
  double dtm = f1 < 0.0 ? -f1 / f2 : 0.0;
  double tsum = 0.0;
  std::size_t moving = 0;
  for (Index i = 0; i < n; ++i) moving += d[i] != 0.0 ? 1 : 0;

  while (!order.empty()) {
    if (moving == 0) break;
    const auto [tb, b] = order.front();
    const double dt = tb - tsum;
    if (dtm < dt) break;
    order.pop();
    tsum = tb;
    const double db = d[b];
    d[b] = 0.0;
    --moving;
    st.at_bound[b] = 1;
    target[b] = db > 0.0 ? hi(b) : lo(b);
    const double zb = target[b] - x[b];
    f1 += dt * f2 + db * db - theta * db * zb;
    f2 -= theta * db * db;
    if (c > 0) {
      for (std::size_t j = 0; j < m2; ++j) cc[j] = cc[j] + dt * p[j];
      for (std::size_t j = 0; j < m2; ++j) wb[j] = w[static_cast<std::size_t>(b) + j * un];  // row b of W
      matrix_times(v.data(), mid, m2, wb.data(), m2);                                       // M wb
      const double wmc = packet_dot(cc.data(), v.data(), m2);
      const double wmp = packet_dot(p.data(), v.data(), m2);
      const double wmw = packet_dot(wb.data(), v.data(), m2);
      for (std::size_t j = 0; j < m2; ++j) p[j] = p[j] - db * wb[j];
      f1 += db * wmc;
      f2 += 2.0 * db * wmp - db * db * wmw;
    }
    f2 = std::max(kEps * f2_org, f2);
    dtm = -f1 / f2;
  }
  if (moving == 0 || !(dtm > 0.0)) dtm = 0.0;
  tsum += dtm;
  for (Index i = 0; i < n; ++i) {
    if (d[i] != 0.0) target[i] = std::min(std::max(x[i] + tsum * d[i], lo(i)), hi(i));
  }
  if (c > 0) {
    for (std::size_t j = 0; j < m2; ++j) cc[j] = cc[j] + dtm * p[j];
  }

  // ---- Subspace minimisation over the free variables (section 5.1) ----
  st.free_idx.resize(un);
  std::size_t n_free = 0;
  for (Index i = 0; i < n; ++i) {
    st.free_idx[n_free] = i;
    n_free += st.at_bound[i] ? 0 : 1;
  }
  st.free_idx.resize(n_free);
  const Index nf = static_cast<Index>(st.free_idx.size());
  if (nf > 0) {
    const auto unf = static_cast<std::size_t>(nf);
    // Reduced gradient of the model at the Cauchy point: r = Z^T (g + theta (x_cp - x) - W M c).
    std::vector<double>& r = st.r;
    std::vector<double>& du = st.du;
    r.resize(unf);
    du.resize(unf);
    if (c > 0) {
      // (W M c)_i for every row, column by column so that the rows run side
      // by side; each row sums its terms in column order from the first, as
      // the row's dot product would.
      std::vector<double>& mc = st.mc;
      mc.resize(m2);
      matrix_times(mc.data(), mid, m2, cc.data(), m2);
      std::vector<double>& wmc = st.wmc;
      wmc.resize(un);
      columns_times(wmc.data(), w, un, mc.data(), m2);
    }
    for (Index k = 0; k < nf; ++k) {
      const Index i = st.free_idx[k];
      double vk = g[i] + theta * (target[i] - x[i]);
      if (c > 0) vk -= st.wmc[i];
      r[k] = vk;
    }
    negated_quotients(du.data(), r.data(), theta, unf);  // du = -r / theta
    if (c > 0) {
      // du = -(1/theta) r - (1/theta^2) W_F (K - W_F^T W_F / theta)^-1 W_F^T r.
      MatrixXd& wtw = st.wtw;
      wtw.resize(2 * c, 2 * c);
      // With every variable free, W_F is W itself (same shape and storage,
      // so the products below are the same arithmetic); otherwise its rows
      // are gathered.
      if (nf < n) {
        st.wf.resize(nf, 2 * c);
        for (Index j = 0; j < 2 * c; ++j) {
          const double* from = st.w.col(j).data();
          double* to = st.wf.col(j).data();
          for (Index k = 0; k < nf; ++k) to[k] = from[st.free_idx[k]];
        }
      }
      const MatrixXd& wf = nf < n ? st.wf : st.w;
      const Index nfixed = n - nf;
      if (nfixed < nf) {
        // W^T W from the small matrices, less the rows of the fixed variables.
        wtw.topLeftCorner(c, c) = st.yy.topLeftCorner(c, c);
        wtw.topRightCorner(c, c) = theta * st.sy.topLeftCorner(c, c).transpose();
        wtw.bottomLeftCorner(c, c) = theta * st.sy.topLeftCorner(c, c);
        wtw.bottomRightCorner(c, c) = theta * theta * st.ss.topLeftCorner(c, c);
        std::vector<double>& rows = st.fixed_rows;
        rows.resize(static_cast<std::size_t>(nfixed) * m2);
        st.fixed_idx.resize(un);
        std::size_t n_fixed = 0;
        for (Index i = 0; i < n; ++i) {
          st.fixed_idx[n_fixed] = i;
          n_fixed += st.at_bound[i] ? 1 : 0;
        }
        st.fixed_idx.resize(n_fixed);
        for (Index j = 0; j < 2 * c; ++j) {
          const double* from = st.w.col(j).data();
          double* to = rows.data() + j;
          for (Index k = 0; k < nfixed; ++k) to[static_cast<std::size_t>(k) * m2] = from[st.fixed_idx[k]];
        }
        subtract_row_products(wtw.data(), m2, rows.data(), static_cast<std::size_t>(nfixed));
      } else {
        wtw.noalias() = wf.transpose() * wf;
      }
      // z = (K - W_F^T W_F / theta)^-1 W_F^T r.
      std::vector<double>& z = st.z;
      z.resize(m2);
      transposed_times(z.data(), wf.data(), unf, r.data(), m2);
      MatrixXd& nmat = st.nmat;
      nmat.resize(2 * c, 2 * c);
      nmat = st.k - wtw / theta;
      if (pivoted_solve_covers(m2)) {
        // Eigen's partialPivLu().solve(wr) to the bit, without its overhead.
        pivoted_solve(nmat.data(), m2, z.data());
      } else {
        const VectorXd solved = nmat.partialPivLu().solve(Eigen::Map<const VectorXd>(z.data(), 2 * c));
        std::copy(solved.data(), solved.data() + 2 * c, z.begin());
      }
      for (std::size_t j = 0; j < m2; ++j) {
        if (!std::isfinite(z[j])) return -1.0;
      }
      // du -= W_F z / theta^2: the product first, then each entry divided.
      std::vector<double>& wz = st.wz;
      wz.resize(unf);
      matrix_times(wz.data(), wf.data(), unf, z.data(), m2);
      subtract_quotients(du.data(), wz.data(), theta * theta, unf);
    }
    for (Index k = 0; k < nf; ++k) {
      if (!std::isfinite(du[k])) return -1.0;
    }

    // Projected subspace step; if it does not descend, the step truncated at
    // the first bound it meets (the original method) does.
    std::vector<double>& projected = st.projected;
    projected.assign(target.begin(), target.end());
    double slope = 0.0;
    for (Index k = 0; k < nf; ++k) {
      const Index i = st.free_idx[k];
      projected[i] = std::min(std::max(target[i] + du[k], lo(i)), hi(i));
    }
    if (bounded) {
      for (Index i = 0; i < n; ++i) slope += g[i] * (projected[i] - x[i]);
    }
    if (!bounded || slope < 0.0) {
      target.swap(projected);
    } else {
      double alpha = 1.0;
      Index limiting = -1;  // position in free_idx of the bound met first
      for (Index k = 0; k < nf; ++k) {
        const Index i = st.free_idx[k];
        double a = kInf;
        if (du[k] > 0.0 && hi(i) < kInf) a = (hi(i) - target[i]) / du[k];
        if (du[k] < 0.0 && lo(i) > -kInf) a = (lo(i) - target[i]) / du[k];
        if (a < alpha) {
          alpha = std::max(a, 0.0);
          limiting = k;
        }
      }
      for (Index k = 0; k < nf; ++k) {
        const Index i = st.free_idx[k];
        target[i] = std::min(std::max(target[i] + alpha * du[k], lo(i)), hi(i));
      }
      if (limiting >= 0) {
        const Index i = st.free_idx[limiting];
        target[i] = du[limiting] > 0.0 ? hi(i) : lo(i);
      }
    }
  }

  // Decrease predicted by the model: -(g^T d + d^T B d / 2).
  double gd = 0.0, dd = 0.0;
  std::vector<double>& step = st.step;
  step.resize(un);
  for (Index i = 0; i < n; ++i) {
    const double di = target[i] - x[i];
    step[i] = di;
    gd += g[i] * di;
    dd += di * di;
  }
  double dbd = theta * dd;
  if (c > 0) {
    std::vector<double>& wd = st.wd;
    wd.resize(m2);
    transposed_times(wd.data(), w, un, step.data(), m2);  // W^T d
    matrix_times(v.data(), mid, m2, wd.data(), m2);       // wd.dot(M wd)
    dbd = dbd - packet_dot(wd.data(), v.data(), m2);
  } else {
    dbd = dbd - 0.0;
  }
  const double q = -(gd + 0.5 * dbd);
  return std::isfinite(q) ? std::max(q, 0.0) : -1.0;
}

}  // namespace

void CompactLbfgs::set_scaling(std::span<const double> sigma) {
  State& st = *state_;
  // The held pairs move to the new units: s_z = s / sigma, y_z = y sigma
  // (relative to the units they were stored in). s.y is unchanged.
  // Only the columns of the pairs held are read again; column by column,
  // each entry divided (and multiplied) by its row's ratio as before.
  std::vector<double>& ratio = st.sv;
  ratio.resize(static_cast<std::size_t>(st.n));
  for (Index i = 0; i < st.n; ++i) {
    const double old_sigma = st.sigma.empty() ? 1.0 : st.sigma[i];
    ratio[static_cast<std::size_t>(i)] = sigma[i] / old_sigma;
  }
  for (Index j = 0; j < st.col; ++j) {
    double* sj = st.s.col(j).data();
    double* wj = st.w.col(j).data();
    for (Index i = 0; i < st.n; ++i) {
      const double r = ratio[static_cast<std::size_t>(i)];
      sj[i] = sj[i] / r;
      wj[i] = wj[i] * r;
    }
  }
  st.sigma.assign(sigma.begin(), sigma.end());
  st.zb_valid = false;
  const Index c = st.col;
  if (c > 0) {
    st.ss.topLeftCorner(c, c) = st.s.leftCols(c).transpose() * st.s.leftCols(c);
    st.yy.topLeftCorner(c, c) = st.y_cols(c).transpose() * st.y_cols(c);
    st.theta = st.yy(c - 1, c - 1) / st.sy(c - 1, c - 1);
  }
}

double CompactLbfgs::step(std::span<const double> x, std::span<const double> g, std::span<const BoxBound> bounds,
                          std::vector<double>& target) {
  State& st = *state_;
  if (st.sigma.empty()) return model_step(st, x, g, bounds, target);
  const std::size_t n = x.size();
  st.zx.resize(n);
  st.zg.resize(n);
  to_scaled(st.zx.data(), st.zg.data(), x.data(), g.data(), st.sigma.data(), n);
  if (!bounds.empty()) {
    // The scaled box is kept while the box and the scales stay.
    // Compared bit for bit: a bound of -0 scales to -0.
    if (!st.zb_valid || st.zb_of.size() != n ||
        std::memcmp(bounds.data(), st.zb_of.data(), n * sizeof(BoxBound)) != 0) {
      st.zb.resize(n);
      for (std::size_t i = 0; i < n; ++i) st.zb[i] = {bounds[i].first / st.sigma[i], bounds[i].second / st.sigma[i]};
      st.zb_of.assign(bounds.begin(), bounds.end());
      st.zb_valid = true;
    }
  } else {
    st.zb.clear();
    st.zb_valid = false;
  }
  const double q = model_step(st, st.zx, st.zg, st.zb, st.zt);
  target.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Back to the caller's units; coordinates that stay or land on a bound
    // take the exact value, free of the rounding of the scaling.
    const double z = st.zt[i];
    double v;
    if (z == st.zx[i]) {
      v = x[i];
    } else if (!bounds.empty() && z == st.zb[i].first) {
      v = bounds[i].first;
    } else if (!bounds.empty() && z == st.zb[i].second) {
      v = bounds[i].second;
    } else {
      v = z * st.sigma[i];
      if (!bounds.empty()) v = std::min(std::max(v, bounds[i].first), bounds[i].second);
    }
    target[i] = v;
  }
  return q;
}

}  // namespace qx::inference::detail
