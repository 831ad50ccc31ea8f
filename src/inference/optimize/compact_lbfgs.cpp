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

#include <Eigen/Core>
#include <Eigen/LU>
#include <immintrin.h>

#include "core/cpu_features.hpp"
#include "inference/optimize/middle_factor.hpp"
#include "inference/optimize/pivoted_solve.hpp"
#include "inference/optimize/subspace_kernels.hpp"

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
  MatrixXd s, y;        // n x cap: the pairs' s and y vectors
  MatrixXd sy, ss, yy;  // cap x cap: s_i.y_j, s_i.s_j, y_i.y_j
  MiddleFactor middle;  // M and the inverse's middle, from the pairs held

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

  // Scratch of the step.
  std::vector<double> projected, wmc;
  std::vector<double> p, sd, yd, cc, v, wb, mc, r, du, z, wz, step, wd;
  std::vector<double> sg, yg, top, u, hv, e, sa, ya, haa, mu;
  // Scratch of add().
  std::vector<double> sv, yv, s_y, y_s, s_s, y_y;
  std::vector<double> fixed_rows;  // the rows of W of the variables on a bound, row after row

  // The system of the subspace step with many variables on their bounds:
  // W = [Y, theta S], the rows of W of the free variables, K, W_F^T W_F and
  // K - W_F^T W_F / theta.
  MatrixXd w, wf, k, wtw, nmat;

  // W and K for the pairs held (only that system reads them).
  void form_w_and_k() {
    const Index c = col;
    w.resize(n, 2 * c);
    w.leftCols(c) = y.leftCols(c);
    w.rightCols(c) = theta * s.leftCols(c);
    k.resize(2 * c, 2 * c);
    for (Index j = 0; j < c; ++j) {
      for (Index i = 0; i < c; ++i) {
        k(i, j) = i == j ? -sy(i, i) : 0.0;
        k(i + c, j) = j < i ? sy(i, j) : 0.0;
        k(i, j + c) = i < j ? sy(j, i) : 0.0;
        k(i + c, j + c) = theta * ss(i, j);
      }
    }
  }
};

CompactLbfgs::CompactLbfgs(std::size_t n, std::size_t memory) : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.n = static_cast<Index>(n);
  st.cap = static_cast<Index>(std::max<std::size_t>(memory, 0));
  st.s = MatrixXd::Zero(st.n, st.cap);
  st.y = MatrixXd::Zero(st.n, st.cap);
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
    std::copy(st.y.data() + un, st.y.data() + un + kept, st.y.data());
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
  std::copy(sv.begin(), sv.end(), st.s.col(c).data());
  std::copy(yv.begin(), yv.end(), st.y.col(c).data());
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
    transposed_times2(y_s.data(), y_y.data(), st.y.data(), un, sv.data(), yv.data(), pairs);
  } else {
    // One pair: Eigen takes each product as a dot product.
    const Eigen::Map<const VectorXd> s_new(sv.data(), st.n), y_new(yv.data(), st.n);
    s_y[0] = (st.s.leftCols(1).transpose() * y_new)(0);
    y_s[0] = (st.y.leftCols(1).transpose() * s_new)(0);
    s_s[0] = (st.s.leftCols(1).transpose() * s_new)(0);
    y_y[0] = (st.y.leftCols(1).transpose() * y_new)(0);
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

// S^T v and Y^T v for the c pairs held.
void pair_dots(const CompactLbfgs::State& st, const double* v, double* sv, double* yv) {
  const auto un = static_cast<std::size_t>(st.n);
  const auto uc = static_cast<std::size_t>(st.col);
  column_dots(sv, st.s.data(), un, un, v, uc);
  column_dots(yv, st.y.data(), un, un, v, uc);
}

// The subspace step through the inverse of B (see middle_factor.hpp): the
// minimiser of the model over the free variables, with those on their bounds
// held at the Cauchy point, is x - H g corrected along the held rows of H,
// x - H g + H E_A H_AA^-1 (x_cp - (x - H g))_A. Writes du = that minimiser
// less the Cauchy point for the free variables. False when H_AA cannot be
// factorised (the caller then solves the system of the direct primal method).
bool inverse_step(CompactLbfgs::State& st, std::span<const double> x, std::span<const double> g,
                  const std::vector<double>& target, bool all_moving) {
  const Index n = st.n;
  const Index c = st.col;
  const auto un = static_cast<std::size_t>(n);
  const auto uc = static_cast<std::size_t>(c);
  const double theta = st.theta;
  st.sg.resize(uc);
  st.yg.resize(uc);
  st.top.resize(uc);
  st.u.resize(uc);
  st.e.resize(un);
  st.hv.resize(un);
  // The Cauchy direction is -g where no variable started on a bound: its
  // products with the pairs are those of g, negated.
  if (all_moving) {
    for (std::size_t j = 0; j < uc; ++j) {
      st.sg[j] = -st.sd[j];
      st.yg[j] = -st.yd[j];
    }
  } else {
    pair_dots(st, g.data(), st.sg.data(), st.yg.data());
  }
  // H g = g / theta + S top - Y u / theta.
  const auto along_inverse = [&](const double* a, const double* b) {
    st.middle.inverse_parts(a, b, st.top.data(), st.u.data());
    for (std::size_t j = 0; j < uc; ++j) st.u[j] = -st.u[j] / theta;
    two_column_sums(st.hv.data(), st.s.data(), st.top.data(), st.y.data(), st.u.data(), un, uc);
  };
  along_inverse(st.sg.data(), st.yg.data());
  for (std::size_t i = 0; i < un; ++i) st.e[i] = x[i] - (g[i] / theta + st.hv[i]);
  const std::size_t held = un - st.free_idx.size();
  if (held > 0) {
    st.fixed_idx.clear();
    for (Index i = 0; i < n; ++i) {
      if (st.at_bound[i]) st.fixed_idx.push_back(i);
    }
    st.sa.resize(uc * held);
    st.ya.resize(uc * held);
    st.mu.resize(held);
    for (std::size_t k = 0; k < held; ++k) {
      const Index i = st.fixed_idx[k];
      for (Index j = 0; j < c; ++j) {
        st.sa[k * uc + static_cast<std::size_t>(j)] = st.s(i, j);
        st.ya[k * uc + static_cast<std::size_t>(j)] = st.y(i, j);
      }
      st.mu[k] = target[i] - st.e[i];
    }
    st.haa.resize(held * held);
    st.middle.inverse_block(st.sa.data(), st.ya.data(), held, st.haa.data());
    if (!cholesky_solve(st.haa.data(), held, st.mu.data())) return false;
    // H E_A mu: S^T E_A mu and Y^T E_A mu from the held rows.
    std::fill(st.sg.begin(), st.sg.end(), 0.0);
    std::fill(st.yg.begin(), st.yg.end(), 0.0);
    for (std::size_t k = 0; k < held; ++k) {
      for (std::size_t j = 0; j < uc; ++j) {
        st.sg[j] = st.sg[j] + st.sa[k * uc + j] * st.mu[k];
        st.yg[j] = st.yg[j] + st.ya[k * uc + j] * st.mu[k];
      }
    }
    along_inverse(st.sg.data(), st.yg.data());
    for (std::size_t i = 0; i < un; ++i) st.e[i] = st.e[i] + st.hv[i];
  }
  for (std::size_t k = 0; k < st.free_idx.size(); ++k) {
    const Index i = st.free_idx[k];
    st.du[k] = st.e[i] - target[i];
  }
  return true;
}

// The step in the model's own (scaled) variables: the generalised Cauchy
// point, then the subspace step through the inverse of B while few variables
// sit on their bounds, through the direct primal method's system otherwise.
double model_step(CompactLbfgs::State& st, std::span<const double> x, std::span<const double> g,
                  std::span<const BoxBound> bounds, std::vector<double>& target) {
  const Index n = st.n;
  const Index c = st.col;
  const double theta = st.theta;
  const bool bounded = !bounds.empty();
  const auto un = static_cast<std::size_t>(n);
  const auto uc = static_cast<std::size_t>(c);
  const auto m2 = static_cast<std::size_t>(2 * c);
  auto lo = [&](Index i) { return bounded ? bounds[i].first : -kInf; };
  auto hi = [&](Index i) { return bounded ? bounds[i].second : kInf; };

  if (c > 0 && !st.middle.factor(st.sy.data(), st.ss.data(), st.yy.data(), static_cast<std::size_t>(st.cap), uc,
                                 theta)) {
    return -1.0;
  }

  // ---- Generalised Cauchy point (section 4) ----
  target.assign(x.begin(), x.end());  // holds the Cauchy point until the subspace step
  std::vector<double>& d = st.d;
  st.breaks.resize(un);
  std::size_t n_breaks = 0;
  std::size_t moving = 0;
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
    moving += d[i] != 0.0 ? 1 : 0;
  }
  const bool all_moving = std::all_of(st.at_bound.begin(), st.at_bound.begin() + n, [](unsigned char b) { return !b; });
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
  st.sd.resize(uc);
  st.yd.resize(uc);
  double f2 = -theta * f1;
  if (c > 0) {
    pair_dots(st, d.data(), st.sd.data(), st.yd.data());
    for (std::size_t j = 0; j < uc; ++j) {
      p[j] = st.yd[j];
      p[uc + j] = theta * st.sd[j];
    }
    st.middle.times_middle(p.data(), v.data());  // p.dot(M p)
    f2 = f2 - packet_dot(p.data(), v.data(), m2);
  }
  const double f2_org = f2;
  double dtm = f1 < 0.0 ? -f1 / f2 : 0.0;
  double tsum = 0.0;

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
      for (Index j = 0; j < c; ++j) {  // row b of W
        wb[static_cast<std::size_t>(j)] = st.y(b, j);
        wb[uc + static_cast<std::size_t>(j)] = theta * st.s(b, j);
      }
      st.middle.times_middle(wb.data(), v.data());  // M wb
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
  // Whether the step is the quasi-Newton step x - H g itself (no variable on
  // a bound, none clamped): its decrease is then g^T H g / 2.
  bool newton = false;
  if (nf > 0) {
    const auto unf = static_cast<std::size_t>(nf);
    const Index nfixed = n - nf;
    std::vector<double>& du = st.du;
    du.resize(unf);
    // The inverse's block of the held rows costs their count times the pair
    // count's square; beyond the pair count the system of twice the pair
    // count costs less.
    bool solved = c > 0 && nfixed <= c && inverse_step(st, x, g, target, all_moving);
    newton = solved && nfixed == 0;
    if (!solved) {
      // Reduced gradient of the model at the Cauchy point: r = Z^T (g + theta (x_cp - x) - W M c).
      std::vector<double>& r = st.r;
      r.resize(unf);
      if (c > 0) {
        st.form_w_and_k();
        std::vector<double>& mc = st.mc;
        mc.resize(m2);
        st.middle.times_middle(cc.data(), mc.data());
        std::vector<double>& wmc = st.wmc;
        wmc.resize(un);
        columns_times(wmc.data(), st.w.data(), un, mc.data(), m2);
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
        // With every variable free, W_F is W itself; otherwise its rows are
        // gathered.
        if (nf < n) {
          st.wf.resize(nf, 2 * c);
          for (Index j = 0; j < 2 * c; ++j) {
            const double* from = st.w.col(j).data();
            double* to = st.wf.col(j).data();
            for (Index k = 0; k < nf; ++k) to[k] = from[st.free_idx[k]];
          }
        }
        const MatrixXd& wf = nf < n ? st.wf : st.w;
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
          pivoted_solve(nmat.data(), m2, z.data());
        } else {
          const VectorXd solved_z = nmat.partialPivLu().solve(Eigen::Map<const VectorXd>(z.data(), 2 * c));
          std::copy(solved_z.data(), solved_z.data() + 2 * c, z.begin());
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
    }
    if (!all_finite(du.data(), unf)) return -1.0;

    // Projected subspace step; if it does not descend, the step truncated at
    // the first bound it meets (the original method) does.
    std::vector<double>& projected = st.projected;
    projected.assign(target.begin(), target.end());
    double slope = 0.0;
    bool clamped = false;
    for (Index k = 0; k < nf; ++k) {
      const Index i = st.free_idx[k];
      const double t = target[i] + du[k];
      projected[i] = std::min(std::max(t, lo(i)), hi(i));
      clamped = clamped || projected[i] != t;
    }
    newton = newton && !clamped;
    if (bounded) {
      for (Index i = 0; i < n; ++i) slope += g[i] * (projected[i] - x[i]);
    }
    if (!bounded || slope < 0.0) {
      target.swap(projected);
    } else {
      newton = false;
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

  // Decrease predicted by the model: -(g^T d + d^T B d / 2), where B d = -g
  // for the quasi-Newton step itself.
  double gd = 0.0, dd = 0.0;
  std::vector<double>& step = st.step;
  step.resize(un);
  for (Index i = 0; i < n; ++i) {
    const double di = target[i] - x[i];
    step[i] = di;
    gd += g[i] * di;
    dd += di * di;
  }
  double q;
  if (newton) {
    q = -0.5 * gd;
  } else {
    double dbd = theta * dd;
    if (c > 0) {
      std::vector<double>& wd = st.wd;
      wd.resize(m2);
      pair_dots(st, step.data(), st.sd.data(), st.yd.data());  // W^T d
      for (std::size_t j = 0; j < uc; ++j) {
        wd[j] = st.yd[j];
        wd[uc + j] = theta * st.sd[j];
      }
      st.middle.times_middle(wd.data(), v.data());  // wd.dot(M wd)
      dbd = dbd - packet_dot(wd.data(), v.data(), m2);
    }
    q = -(gd + 0.5 * dbd);
  }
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
    double* wj = st.y.col(j).data();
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
    st.yy.topLeftCorner(c, c) = st.y.leftCols(c).transpose() * st.y.leftCols(c);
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
