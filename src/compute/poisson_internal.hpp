// Shared pieces of the scalar and AVX2 Poisson kernels: the per-bin terms,
// the Kahan step and the length check. Internal to qx_compute.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "compute/poisson.hpp"

namespace qx::compute::detail {

inline void check_lengths(Bins e, Bins o, Bins l, Bins w) {
  if (o.size() != e.size() || l.size() != e.size() || w.size() != e.size()) {
    std::fputs("qx::compute: Poisson kernel inputs differ in length\n", stderr);
    std::abort();
  }
}

inline double plain_term(double lam, double n, double lgam, double w) {
  const double t = std::log(lam) * n;
  const double u = lgam - t;
  const double v = u * w;
  return v + lam;
}

inline double zero_skip_term(double lam, double n, double lgam, double w) {
  if (w == 0.0) return lam;
  return lam + (lgam - std::log(lam) * n);
}

struct Kahan {
  double s = 0.0;
  double c = 0.0;
  void add(double x) {
    const double y = x - c;
    const double t = s + y;
    c = (t - s) - y;
    s = t;
  }
};

// AVX2 bodies (poisson_avx2.cpp), called only when avx2_usable().
double poisson_plain_avx2(Bins e, Bins o, Bins l, Bins w);
double poisson_zero_safe_avx2(Bins e, Bins o, Bins l, Bins w);
double poisson_kahan_avx2(Bins e, Bins o, Bins l, Bins w);
double poisson_kahan_zero_safe_avx2(Bins e, Bins o, Bins l, Bins w);

}  // namespace qx::compute::detail
