// Cost of the unbinned densities at realistic size.
//
// - Batch log-density and gradient of the closed-form densities at 1e6
//   events, each beside a "floor" loop that does the same per-event
//   arithmetic over the same column with no checks, lookups or
//   normalisation (the yardstick: the density should stay within 1.5x).
// - The kernel density estimate per event and kernel, beside a loop of one
//   exp per event and kernel (within 2x).
// - Samplers per event, beside one ChaCha12 word plus one inverse erfc (the
//   cost of one inverse-CDF draw).
// Counters: "per_event" (or "per_kernel_eval") is seconds per item.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/boost_math.hpp"
#include "core/rng/chacha.hpp"
#include "unbinned/pdf/argus.hpp"
#include "unbinned/pdf/chebyshev.hpp"
#include "unbinned/pdf/crystal_ball.hpp"
#include "unbinned/pdf/exponential.hpp"
#include "unbinned/pdf/gaussian.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/spline.hpp"
#include "unbinned/pdf/voigtian.hpp"

namespace {

using namespace qx::unbinned;
using namespace qx::unbinned::pdf;

// Events per pass. The output buffers and the per_event counters of the closed-form densities are
// sized by it, so they have to change together.
constexpr std::size_t kEvents = 1000000;
constexpr double kLow = 0.5;
constexpr double kHigh = 9.5;

// The store is built on first use and then shared by the benchmarks of the closed-form densities
// and their floors, which therefore read identical data. Being static, it outlives every span that
// column() hands out. The fixed seed gives the same events in each run.
const EventStore& events() {
  static const EventStore s = [] {
    qx::core::rng::ChaCha12 rng(5);
    std::vector<double> x(kEvents);
    // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, and the factor
    // 2^-53 brings them into [0, 1). A word of 2^63 gives 0.5 and so x = 0.5 + 9 * 0.5 = 5.0.
    for (double& v : x) v = kLow + (kHigh - kLow) * (static_cast<double>(rng.next_u64() >> 11) * 0x1p-53);
    std::vector<ObservableSpec> specs{ObservableSpec::make("x", kLow, kHigh)};
    std::vector<NamedColumn> cols;
    cols.emplace_back("x", std::move(x));
    return *EventStore::create(std::move(specs), std::move(cols), std::nullopt);
  }();
  return s;
}

// A view into the shared store, not a copy, so the floors read the same memory as the densities.
std::span<const double> column() { return *events().column("x"); }

// kIsRate divides the items of all iterations by the measured time and kInvert turns the rate
// round: 10 iterations of 1e6 events in 0.02 s are 5e8 events per second, reported as 2e-9. It has
// to be called after the timing loop, because state.iterations() is still zero before it.
void per_event(benchmark::State& state, double items) {
  state.counters["per_event"] = benchmark::Counter(items * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The output buffer is allocated once, outside the loop, so the time is that of log_prob_batch
// alone. Both the returned status and the buffer are handed to DoNotOptimize, so that neither can
// be dropped as unused.
void run_batch(benchmark::State& state, const UnbinnedPdf& pdf, std::vector<double> params) {
  std::vector<double> out(kEvents);
  for (auto _ : state) {
    auto r = pdf.log_prob_batch(events(), params, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  per_event(state, kEvents);
}

// The gradient buffer holds one value per event and parameter. The call fills the log-densities as
// well, which is why the gradient floors also write both.
void run_grad(benchmark::State& state, const UnbinnedPdf& pdf, std::vector<double> params) {
  std::vector<double> out(kEvents), grad(kEvents * pdf.n_params());
  for (auto _ : state) {
    auto r = pdf.log_prob_grad_batch(events(), params, out, grad);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(grad.data());
  }
  per_event(state, kEvents);
}

// The loop body is a template parameter, so the compiler can inline the lambda and no indirect
// call is added to the floor. The buffer holds kEvents log-densities first and, when
// outputs_per_event is above 1, the gradient values behind them.
template <class Body>
void run_floor(benchmark::State& state, std::size_t outputs_per_event, Body body) {
  std::vector<double> out(kEvents * outputs_per_event);
  const std::span<const double> x = column();
  for (auto _ : state) {
    body(x, out.data());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that the buffer is read after each pass. Without it the stores of
    // one pass could be discarded, as the next pass overwrites them.
    benchmark::ClobberMemory();
  }
  per_event(state, kEvents);
}

// ---- Gaussian
const std::vector<double> kGauss{5.0, 1.3};
void BM_Gaussian_Batch(benchmark::State& s) { run_batch(s, GaussianPdf("x"), kGauss); }
void BM_Gaussian_Grad(benchmark::State& s) { run_grad(s, GaussianPdf("x"), kGauss); }
// The mean and width repeat kGauss. The division by the width is done once before the loop, and k1
// and k2 take the place of terms that are the same for all events, so just their subtraction is
// counted. Their values do not matter for the time.
void BM_Gaussian_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    const double mu = 5.0, c = 1.0 / 1.3, k1 = 0.26, k2 = 0.01;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = (x[i] - mu) * c;
      out[i] = -t * t / 2.0 - 0.9189385332046727 - k1 - k2;
    }
  });
}
// Three outputs per event: the log-density and two derivatives. The derivatives lie in pairs
// behind the log-densities, so event 2 owns grad[4] and grad[5], which are out[1000004] and
// out[1000005].
void BM_Gaussian_FloorGrad(benchmark::State& s) {
  run_floor(s, 3, [](std::span<const double> x, double* out) {
    const double mu = 5.0, c = 1.0 / 1.3, k1 = 0.26, k2 = 0.01, nm = 0.001, ns = 0.002;
    double* logp = out;
    double* grad = out + x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = (x[i] - mu) * c;
      logp[i] = -t * t / 2.0 - 0.9189385332046727 - k1 - k2;
      // From -t^2 / 2 - log(sigma) the derivative is t / sigma for the mean and (t^2 - 1) / sigma
      // for the width. nm and ns are constant over the events, as the derivative of a
      // normalisation is.
      grad[2 * i] = t * c - nm;
      grad[2 * i + 1] = (t * t - 1.0) * c - ns;
    }
  });
}

// ---- Exponential
const std::vector<double> kExp{-0.4};
void BM_Exponential_Batch(benchmark::State& s) { run_batch(s, ExponentialPdf("x"), kExp); }
void BM_Exponential_Grad(benchmark::State& s) { run_grad(s, ExponentialPdf("x"), kExp); }
// One multiplication and one subtraction per event, with no exp or log, so any overhead of the
// density shows up clearly against it.
void BM_Exponential_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    const double lambda = -0.4, ln = 0.8;
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = lambda * x[i] - ln;
  });
}
void BM_Exponential_FloorGrad(benchmark::State& s) {
  run_floor(s, 2, [](std::span<const double> x, double* out) {
    const double lambda = -0.4, ln = 0.8, m = 3.0;
    double* grad = out + x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      out[i] = lambda * x[i] - ln;
      // The derivative of lambda * x with respect to lambda is x itself, less a constant for the
      // normalisation.
      grad[i] = x[i] - m;
    }
  });
}

// ---- Crystal Ball (about a third of the events in the tail)
const std::vector<double> kCb{6.0, 1.0, 1.2, 3.0};
void BM_CrystalBall_Batch(benchmark::State& s) { run_batch(s, CrystalBallPdf("x"), kCb); }
void BM_CrystalBall_Grad(benchmark::State& s) { run_grad(s, CrystalBallPdf("x"), kCb); }
// The switch between core and tail lies at t = -1.2, that is x = 4.8. In the tail, x = 4 gives t =
// -2 and g = 1.2 - 3 * log(3.3), about -2.38. The events come in random order, so the branch taken
// changes irregularly, as it does for real data.
void BM_CrystalBall_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    const double mu = 6.0, r = 1.0, alpha = 1.2, n = 3.0, log_a = 1.2, b = 1.3, k = 0.1;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = (x[i] - mu) * r;
      const double g = t > -alpha ? -0.5 * t * t : log_a - n * std::log(b - t);
      out[i] = g - k;
    }
  });
}
// Five outputs per event: the log-density, then a row of four derivatives in the parameter order
// of kCb. Whatever does not depend on the event is fixed before the loop.
void BM_CrystalBall_FloorGrad(benchmark::State& s) {
  run_floor(s, 5, [](std::span<const double> x, double* out) {
    const double mu = 6.0, r = 1.0, alpha = 1.2, n = 3.0, log_a = 1.2, b = 1.3, k = 0.1;
    const double c1 = 0.01, c2 = 0.02, c3 = 0.03, c4 = 0.04, ca = -3.7, cb = -6.0, cn = 1.9, na = 2.5;
    double* grad = out + x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = (x[i] - mu) * r;
      // da and dn start at zero because alpha and n do not enter the Gaussian core. There, rows 2
      // and 3 hold just the constant offsets.
      double g, gp, da = 0.0, dn = 0.0;
      if (t > -alpha) {
        g = -0.5 * t * t;
        gp = -t;
      } else {
        const double bt = b - t;
        g = log_a - n * std::log(bt);
        // gp is the derivative of g with respect to t. Here it follows from -n * log(b - t), in
        // the core from -t^2 / 2.
        gp = n / bt;
        da = ca - cb / bt;
        dn = cn - std::log(bt) - na / bt;
      }
      out[i] = g - k;
      double* row = grad + 4 * i;
      // Chain rule through t = (x - mu) * r: t changes by -r with the mean and by -t * r with the
      // width. The extra -r in the next line is the derivative of -log(sigma).
      row[0] = -gp * r - c1;
      row[1] = (-t) * r * gp - r - c2;
      row[2] = da - c3;
      row[3] = dn - c4;
    }
  });
}

// ---- ARGUS, Voigtian, Chebyshev
const std::vector<double> kArgus{-3.0, 0.5};
void BM_Argus_Batch(benchmark::State& s) { run_batch(s, ArgusPdf("x"), kArgus); }
void BM_Argus_Grad(benchmark::State& s) { run_grad(s, ArgusPdf("x"), kArgus); }
// Calls argus_log_shape directly instead of spelling out a formula, so the gap to BM_Argus_Batch
// is the cost of what surrounds the shape. The upper end of the range serves as the end point of
// the shape.
void BM_Argus_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = argus_log_shape(x[i], kHigh, -3.0, 0.5) - 0.3;
  });
}

void BM_Argus_FloorGrad(benchmark::State& s) {
  run_floor(s, 3, [](std::span<const double> x, double* out) {
    double* grad = out + x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double r = x[i] / kHigh;
      const double u = 1.0 - r * r;
      out[i] = argus_log_shape(x[i], kHigh, -3.0, 0.5) - 0.3;
      // u reaches zero at x = kHigh, where the logarithm below would be minus infinity. Such
      // events get the constant offsets alone. For x = 4.75, u is 0.75 and the two entries are
      // 0.65 and about -0.49.
      grad[2 * i] = u > 0.0 ? u - 0.1 : -0.1;
      grad[2 * i + 1] = u > 0.0 ? std::log(u) - 0.2 : -0.2;
    }
  });
}

// Mean, Gaussian width and Lorentzian width, the same numbers that the floors pass to
// floor_profile.
const std::vector<double> kVoigt{5.0, 0.8, 0.3};

// A weighted sum of a normalised Gaussian and a normalised Lorentzian about the same centre: eta =
// 0 leaves the Gaussian alone and eta = 1 the Lorentzian. The weight is passed in, not worked out
// from the widths, so that step is not part of the floor.
double floor_profile(double x, double mu, double sigma, double gamma, double eta) {
  const double d = x - mu;
  return (1.0 - eta) * std::exp(-0.5 * d * d / (sigma * sigma)) / (sigma * 2.5066282746310002) +
         eta * gamma / ((d * d + gamma * gamma) * 3.141592653589793);
}
void BM_Voigtian_Batch(benchmark::State& s) { run_batch(s, VoigtianPdf("x"), kVoigt); }
void BM_Voigtian_Grad(benchmark::State& s) { run_grad(s, VoigtianPdf("x"), kVoigt); }
void BM_Voigtian_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::log(floor_profile(x[i], 5.0, 0.8, 0.3, 0.3)) - 0.1;
  });
}
// Evaluates the profile four times per event, once at the base point and once for each parameter.
// That makes four exponentials and four logarithms the yardstick for the gradient. The results
// serve to keep the work alive and are not compared with the density's own.
void BM_Voigtian_FloorGrad(benchmark::State& s) {
  run_floor(s, 4, [](std::span<const double> x, double* out) {
    const double h = 1e-6;
    double* grad = out + x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double l0 = std::log(floor_profile(x[i], 5.0, 0.8, 0.3, 0.3));
      const double lm = std::log(floor_profile(x[i], 5.0 + h, 0.8, 0.3, 0.3));
      const double ls = std::log(floor_profile(x[i], 5.0, 0.8 + h, 0.3, 0.31));
      const double lg = std::log(floor_profile(x[i], 5.0, 0.8, 0.3 + h, 0.32));
      out[i] = l0 - 0.1;
      grad[3 * i] = (lm - l0) / h - 0.1;
      grad[3 * i + 1] = (ls - l0) / h - 0.2;
      grad[3 * i + 2] = (lg - l0) / h - 0.3;
    }
  });
}

const std::vector<double> kCheb{0.2, -0.1, 0.05, 0.02};
// The degree given to create has to match the number of coefficients in kCheb. The temporary
// density lives until run_batch returns, and it is built before the timing loop starts.
void BM_Chebyshev_Batch(benchmark::State& s) { run_batch(s, *ChebyshevPdf::create("x", 4), kCheb); }
void BM_Chebyshev_Grad(benchmark::State& s) { run_grad(s, *ChebyshevPdf::create("x", 4), kCheb); }
void BM_Chebyshev_FloorBatch(benchmark::State& s) {
  run_floor(s, 1, [](std::span<const double> x, double* out) {
    const double c[4] = {0.2, -0.1, 0.05, 0.02};
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Maps the range onto [-1, 1]: x = 0.5 gives -1, x = 5 gives 0 and x = 9.5 gives 1. The
      // clamp below catches values that rounding pushes past the ends.
      double t = (x[i] + x[i] - (kLow + kHigh)) / (kHigh - kLow);
      t = t < -1.0 ? -1.0 : (t > 1.0 ? 1.0 : t);
      // The constant term is fixed at 1, so c[0] belongs to the first-order polynomial and k = 0
      // uses t without a recurrence step. For t = 0.5 the polynomials are 0.5, -0.5, -1 and -0.5,
      // and the sum is 1.09. The sizes of the coefficients add up to 0.37, so the sum stays
      // positive for the logarithm.
      double sum = 1.0, prev = 1.0, cur = t;
      for (int k = 0; k < 4; ++k) {
        if (k > 0) {
          const double next = 2.0 * t * cur - prev;
          prev = cur;
          cur = next;
        }
        sum += c[k] * cur;
      }
      out[i] = std::log(sum) - 0.2;
    }
  });
}

// ---- KDE: per event and kernel, beside one exp per event and kernel.
constexpr std::size_t kKdeEvents = 20000;
// Puts the centres in the middle of n equal cells. For n = 100 they are 0.09 apart, from 0.545 to
// 9.455.
std::vector<double> kde_centers(std::size_t n) {
  std::vector<double> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = kLow + (kHigh - kLow) * (static_cast<double>(i) + 0.5) / n;
  return c;
}
// Takes the first kKdeEvents of the shared column. The work grows with events times kernels: 1000
// kernels already mean 2e7 evaluations per pass, so the full column would take 50 times as long.
const EventStore& kde_events() {
  static const EventStore s = [] {
    std::vector<double> x(column().begin(), column().begin() + kKdeEvents);
    std::vector<ObservableSpec> specs{ObservableSpec::make("x", kLow, kHigh)};
    std::vector<NamedColumn> cols;
    cols.emplace_back("x", std::move(x));
    return *EventStore::create(std::move(specs), std::move(cols), std::nullopt);
  }();
  return s;
}
// The estimate is built before the loop, and its evaluation takes no parameters. Dividing by
// events and kernels lets the runs with 100 and 1000 kernels be compared directly.
void BM_Kde_Batch(benchmark::State& state) {
  const std::size_t kernels = static_cast<std::size_t>(state.range(0));
  auto kde = KdePdf::create("x", kLow, kHigh, kde_centers(kernels), std::nullopt, 0.3);
  std::vector<double> out(kKdeEvents);
  for (auto _ : state) {
    auto r = kde->log_prob_batch(kde_events(), {}, out);
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_kernel_eval"] = benchmark::Counter(static_cast<double>(state.iterations() * kKdeEvents * kernels),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Kde_FloorExp(benchmark::State& state) {
  const std::size_t kernels = static_cast<std::size_t>(state.range(0));
  const std::vector<double> c = kde_centers(kernels);
  const std::span<const double> x = *kde_events().column("x");
  std::vector<double> out(kKdeEvents);
  for (auto _ : state) {
    for (std::size_t e = 0; e < x.size(); ++e) {
      double s = 0.0;
      // Visits every kernel for every event, with no cut on distance and no bandwidth, so the cost
      // is one exp and a little arithmetic per pair.
      for (std::size_t i = 0; i < kernels; ++i) s += std::exp(-(x[e] - c[i]) * (x[e] - c[i]));
      out[e] = s;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_kernel_eval"] = benchmark::Counter(static_cast<double>(state.iterations() * kKdeEvents * kernels),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Samplers, per event.
constexpr std::uint64_t kDraws = 100000;
// The generator is seeded once and carries on from one iteration to the next, so each pass draws
// new numbers while a run as a whole starts from the same state. The support list has one entry
// because the densities here have one observable.
void run_sampler(benchmark::State& state, const UnbinnedPdf& pdf, std::vector<double> params, Bounds support) {
  qx::core::rng::ChaCha12 rng(11);
  ChaChaGenerator gen(rng);
  const std::vector<Bounds> s{support};
  for (auto _ : state) {
    auto r = pdf.sample(params, kDraws, s, gen);
    benchmark::DoNotOptimize(r);
  }
  per_event(state, kDraws);
}
void BM_Sample_Floor_WordPlusErfcInv(benchmark::State& state) {
  qx::core::rng::ChaCha12 rng(11);
  using Policy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
  std::vector<double> out(kDraws);
  for (auto _ : state) {
    for (auto& v : out) {
      // The added 0.5 keeps u above zero even for a word of 0.
      const double u = (static_cast<double>(rng.next_u64()) + 0.5) * 0x1p-64;
      // -sqrt(2) * erfc_inv(2p) is the normal quantile of p. Here p runs from 0.1 to 0.9, so the
      // argument stays between 0.2 and 1.8, clear of 0 and 2 where the inverse diverges. u = 0.5
      // gives p = 0.5 and a draw of 0. The policy keeps Boost from promoting the calculation to
      // long double.
      v = -1.4142135623730951 * boost::math::erfc_inv(2.0 * (0.1 + 0.8 * u), Policy());
    }
    benchmark::DoNotOptimize(out.data());
  }
  per_event(state, kDraws);
}
void BM_Sample_Gaussian(benchmark::State& s) { run_sampler(s, GaussianPdf("x"), kGauss, {kLow, kHigh}); }
void BM_Sample_Exponential(benchmark::State& s) { run_sampler(s, ExponentialPdf("x"), kExp, {kLow, kHigh}); }
void BM_Sample_CrystalBall(benchmark::State& s) { run_sampler(s, CrystalBallPdf("x"), kCb, {kLow, kHigh}); }
void BM_Sample_Argus(benchmark::State& s) { run_sampler(s, ArgusPdf("x"), kArgus, {kLow, kHigh}); }
void BM_Sample_Voigtian(benchmark::State& s) { run_sampler(s, VoigtianPdf("x"), kVoigt, {kLow, kHigh}); }
void BM_Sample_Chebyshev(benchmark::State& s) { run_sampler(s, *ChebyshevPdf::create("x", 4), kCheb, {kLow, kHigh}); }
void BM_Sample_Spline(benchmark::State& s) {
  // Five knots, paired with five values and spanning exactly the range that is sampled.
  run_sampler(s, *SplinePdf::create("x", {kLow, 2.0, 4.0, 7.0, kHigh}, {1.0, 3.0, 2.0, 0.5, 0.4}), {}, {kLow, kHigh});
}
void BM_Sample_Kde(benchmark::State& s) {
  // Uses as many kernels as the larger of the two KDE batch runs.
  run_sampler(s, *KdePdf::create("x", kLow, kHigh, kde_centers(1000), std::nullopt, 0.3), {}, {kLow, kHigh});
}

// Benchmarks run in the order of registration, so a floor is printed just above the density it
// belongs to.
BENCHMARK(BM_Gaussian_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian_FloorGrad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian_Grad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exponential_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exponential_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exponential_FloorGrad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exponential_Grad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrystalBall_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrystalBall_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrystalBall_FloorGrad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrystalBall_Grad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Argus_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Argus_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Argus_FloorGrad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Argus_Grad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voigtian_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voigtian_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voigtian_FloorGrad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voigtian_Grad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chebyshev_FloorBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chebyshev_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chebyshev_Grad)->Unit(benchmark::kMillisecond);
// The argument is the number of kernels. Floor and estimate need the same list, or a row would
// have no counterpart.
BENCHMARK(BM_Kde_FloorExp)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kde_Batch)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Floor_WordPlusErfcInv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Gaussian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Exponential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_CrystalBall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Argus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Voigtian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Chebyshev)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Spline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample_Kde)->Unit(benchmark::kMillisecond);

}  // namespace
