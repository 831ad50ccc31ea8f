// The Schur complement's factor and the solves with it and with R.
#include "inference/optimize/middle_factor.hpp"

#include <cmath>

#include <immintrin.h>

#include "core/cpu_features.hpp"

namespace qx::inference::detail {

namespace {

#define QX_AVX __attribute__((target("avx")))

// y += a x over n entries, each entry the scalar operation.
QX_AVX inline void add_scaled_avx(double* y, const double* x, double a, std::size_t n) {
  const __m256d av = _mm256_set1_pd(a);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_loadu_pd(y + i), _mm256_mul_pd(_mm256_loadu_pd(x + i), av)));
  }
  for (; i < n; ++i) y[i] = y[i] + x[i] * a;
}

inline void add_scaled_portable(double* y, const double* x, double a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + x[i] * a;
}

// Column j of T, left-looking: theta S^T S, plus the terms of L D^-1 L^T,
// less those of the factor's columns before j; then the pivot. The AVX and
// the portable form perform the same operations entry by entry.
#define QX_FACTOR_BODY(ADD)                                                        \
  for (std::size_t j = 0; j < c; ++j) {                                            \
    double* col = chol + j * c;                                                    \
    for (std::size_t i = j; i < c; ++i) col[i] = theta * ss[i + j * ld];           \
    for (std::size_t k = 0; k < j; ++k) ADD(col + j, lmat + k * c + j, sy[j + k * ld], c - j); \
    for (std::size_t k = 0; k < j; ++k) ADD(col + j, chol + k * c + j, -chol[j + k * c], c - j); \
    const double pivot = col[j];                                                   \
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;                     \
    const double root = std::sqrt(pivot);                                          \
    col[j] = root;                                                                 \
    for (std::size_t i = j + 1; i < c; ++i) col[i] = col[i] / root;                \
  }                                                                                \
  return true;

QX_AVX bool factor_avx(double* chol, const double* lmat, const double* sy, const double* ss, std::size_t ld,
                       std::size_t c, double theta) {
  QX_FACTOR_BODY(add_scaled_avx)
}

bool factor_portable(double* chol, const double* lmat, const double* sy, const double* ss, std::size_t ld,
                     std::size_t c, double theta) {
  QX_FACTOR_BODY(add_scaled_portable)
}

#undef QX_FACTOR_BODY

// b <- (L L^T)^-1 b for the lower factor L stored by columns (count x count):
// the forward then the backward substitution.
void solve_with_factor(const double* l, std::size_t count, double* b) {
  for (std::size_t j = 0; j < count; ++j) {
    const double* col = l + j * count;
    b[j] = b[j] / col[j];
    for (std::size_t i = j + 1; i < count; ++i) b[i] = b[i] - col[i] * b[j];
  }
  for (std::size_t j = count; j-- > 0;) {
    const double* col = l + j * count;
    double s = b[j];
    for (std::size_t i = j + 1; i < count; ++i) s = s - col[i] * b[i];
    b[j] = s / col[j];
  }
}

}  // namespace

bool MiddleFactor::factor(const double* sy, const double* ss, const double* yy, std::size_t ld, std::size_t c,
                          double theta, SolveKernels kernels) {
  sy_ = sy;
  yy_ = yy;
  ld_ = ld;
  c_ = c;
  theta_ = theta;
  dinv_.resize(c);
  // Only the lower triangles are written and read.
  ld_mat_.resize(c * c);
  chol_.resize(c * c);
  t1_.resize(c);
  t2_.resize(c);
  t3_.resize(c);
  for (std::size_t i = 0; i < c; ++i) dinv_[i] = 1.0 / sy[i + i * ld];
  for (std::size_t k = 0; k < c; ++k) {
    for (std::size_t i = k + 1; i < c; ++i) ld_mat_[i + k * c] = sy[i + k * ld] * dinv_[k];
  }
  static const bool avx = core::cpu_has_avx();
  if (avx && kernels == SolveKernels::Best) return factor_avx(chol_.data(), ld_mat_.data(), sy, ss, ld, c, theta);
  return factor_portable(chol_.data(), ld_mat_.data(), sy, ss, ld, c, theta);
}

// K [a; b] = [u; w]: a = D^-1 (L^T b - u) and T b = w + L D^-1 u.
void MiddleFactor::times_middle(const double* v, double* out) {
  const std::size_t c = c_;
  const double* u = v;
  const double* w = v + c;
  double* a = out;
  double* b = out + c;
  double* t1 = t1_.data();
  for (std::size_t i = 0; i < c; ++i) t1[i] = dinv_[i] * u[i];
  for (std::size_t i = 0; i < c; ++i) b[i] = w[i];
  for (std::size_t j = 0; j < c; ++j) {
    const double* lj = sy_ + j * ld_;
    for (std::size_t i = j + 1; i < c; ++i) b[i] = b[i] + lj[i] * t1[j];
  }
  solve_with_factor(chol_.data(), c, b);
  for (std::size_t i = 0; i < c; ++i) {
    const double* li = sy_ + i * ld_;
    double s = 0.0;
    for (std::size_t j = i + 1; j < c; ++j) s = s + li[j] * b[j];
    a[i] = dinv_[i] * s - t1[i];
  }
}

void MiddleFactor::solve_r(double* v) const {
  for (std::size_t j = c_; j-- > 0;) {
    const double* col = sy_ + j * ld_;
    v[j] = v[j] / col[j];
    for (std::size_t i = 0; i < j; ++i) v[i] = v[i] - col[i] * v[j];
  }
}

void MiddleFactor::solve_rt(double* v) const {
  for (std::size_t i = 0; i < c_; ++i) {
    const double* col = sy_ + i * ld_;
    double s = v[i];
    for (std::size_t j = 0; j < i; ++j) s = s - col[j] * v[j];
    v[i] = s / col[i];
  }
}

void MiddleFactor::yy_times(const double* v, double* out) const {
  for (std::size_t i = 0; i < c_; ++i) out[i] = 0.0;
  for (std::size_t j = 0; j < c_; ++j) {
    const double* col = yy_ + j * ld_;
    for (std::size_t i = 0; i < c_; ++i) out[i] = out[i] + col[i] * v[j];
  }
}

// top = R^-T ((D + Y^T Y / theta) u - b / theta), u = R^-1 a.
void MiddleFactor::inverse_parts(const double* a, const double* b, double* top, double* u) {
  const std::size_t c = c_;
  for (std::size_t i = 0; i < c; ++i) u[i] = a[i];
  solve_r(u);
  yy_times(u, t2_.data());
  for (std::size_t i = 0; i < c; ++i) top[i] = r(i, i) * u[i] + (t2_[i] - b[i]) / theta_;
  solve_rt(top);
}

// H_kl = delta_kl / theta + u_k . p_l - y_k . u_l / theta, with u_k = R^-1 s_k
// and p_l = (D + Y^T Y / theta) u_l - y_l / theta.
void MiddleFactor::inverse_block(const double* sa, const double* ya, std::size_t count, double* h) {
  const std::size_t c = c_;
  us_.assign(sa, sa + c * count);
  ps_.resize(c * count);
  for (std::size_t k = 0; k < count; ++k) {
    double* uk = us_.data() + k * c;
    solve_r(uk);
    yy_times(uk, t2_.data());
    const double* yk = ya + k * c;
    double* pk = ps_.data() + k * c;
    for (std::size_t i = 0; i < c; ++i) pk[i] = r(i, i) * uk[i] + (t2_[i] - yk[i]) / theta_;
  }
  for (std::size_t l = 0; l < count; ++l) {
    const double* ul = us_.data() + l * c;
    const double* pl = ps_.data() + l * c;
    for (std::size_t k = 0; k < count; ++k) {
      const double* uk = us_.data() + k * c;
      const double* yk = ya + k * c;
      double up = 0.0, yu = 0.0;
      for (std::size_t i = 0; i < c; ++i) {
        up = up + uk[i] * pl[i];
        yu = yu + yk[i] * ul[i];
      }
      h[k + l * count] = (k == l ? 1.0 / theta_ : 0.0) + up - yu / theta_;
    }
  }
}

bool cholesky_solve(double* h, std::size_t count, double* b) {
  for (std::size_t j = 0; j < count; ++j) {
    double* col = h + j * count;
    for (std::size_t k = 0; k < j; ++k) {
      const double f = h[j + k * count];
      const double* ck = h + k * count;
      for (std::size_t i = j; i < count; ++i) col[i] = col[i] - ck[i] * f;
    }
    if (!(col[j] > 0.0) || !std::isfinite(col[j])) return false;
    const double root = std::sqrt(col[j]);
    col[j] = root;
    for (std::size_t i = j + 1; i < count; ++i) col[i] = col[i] / root;
  }
  solve_with_factor(h, count, b);
  return true;
}

}  // namespace qx::inference::detail
