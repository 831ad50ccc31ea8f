// The iteration of the bound-constrained limited-memory BFGS method: the
// model step of inference/optimize/compact_lbfgs.hpp, a More-Thuente search along the
// segment to it, the correction pairs of the projected steps, memory resets,
// and the termination tests in their fixed order (projected-gradient norm,
// cost change, iteration limit, target cost).
//
// A small cost change alone is not trusted as convergence: when the
// quasi-Newton model or a diagonal Newton step still promises a decrease
// above the cost tolerance, kinks are looked for, then the memory is dropped
// and the iterations go on from the projected steepest-descent direction.
// When the iterations after that restart make no progress either, the run
// stops: at a minimum when what is promised has fallen below a tenth of the
// cost tolerance, else as Stalled. A search that finds no lower cost is never taken
// as a step; it triggers the same restart. When steepest descent then finds
// nothing lower either, a Newton step from a few products of the Hessian
// with a vector (differences of the gradient) is tried before the run
// stops: the cost of a likelihood of millions of events no longer resolves
// small decreases, and across a narrow valley of correlated parameters
// steepest descent finds only those.
//
// A problem that declares its kinks is searched for them only there, and a
// point that passes the termination tests is a minimum only once no single
// declared parameter lowers the cost from the other side of its joint: the
// piecewise pieces meeting at a kink can hold one local minimum each, and so
// can the two sides of a smooth two-sided joint (a polynomial interpolation
// whose up and down variations differ); a gradient method never crosses from
// the worse one into the better one. The joints are looked across along
// one coordinate (LbfgsProblem::cost_along, far cheaper than a cost
// evaluation), and a point found lower that way is confirmed by cost().
//
// A run that a problem with declared kinks leaves stuck (the stalls above),
// or whose steps keep crossing kinks (kCrossingSteps in a row), goes on with
// the kinks as faces: each kinked parameter is kept to its side
// of its kink, on which the cost is smooth, as a bound keeps a parameter to
// the box, so that no step crosses a kink and spoils the line search and the
// curvature pairs; one that reaches its kink goes on into the other side
// where the cost falls along it there, and is pinned on the kink where it
// falls along neither (its one-sided derivatives d- <= 0 <= d+: zero lies in
// the subdifferential). Its entry of the projected gradient is then the
// element of [d-, d+] of least magnitude, zero for a pinned one that is
// stationary, so that a point on kinks passes the termination tests when it
// is stationary there and only then. A run stuck with a gradient left in
// stiff directions, where the cost change cannot show the progress still to
// be made, takes Newton steps as long as they lower the cost.
//
// At a kink the gradient is the upper branch's (the interpolations take
// their joint there); a parameter kept to the lower side of its kink (by a
// bound at the kink, or as a face) takes the lower branch's, from just below
// the kink, where the cost is the same.
#include "inference/optimize/lbfgs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/number_text.hpp"
#include "inference/optimize/joint_search.hpp"

namespace qx::inference::detail {

namespace {

double norm(std::span<const double> a) { return std::sqrt(dot(a, a)); }

// The largest step t with x + t d inside the box (infinite when no bound is met).
double largest_feasible_step(std::span<const double> x, std::span<const double> d, std::span<const BoxBound> bounds) {
  double t = std::numeric_limits<double>::infinity();
  if (bounds.empty()) return t;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (d[i] > 0.0 && std::isfinite(bounds[i].second)) {
      t = std::min(t, std::max(bounds[i].second - x[i], 0.0) / d[i]);
    } else if (d[i] < 0.0 && std::isfinite(bounds[i].first)) {
      t = std::min(t, std::max(bounds[i].first - x[i], 0.0) / d[i]);
    }
  }
  return t;
}

// How far, in units of its own scale, a coordinate may lie from the point of
// a ScaleCache and keep the curvature measured there.
constexpr double kScaleReuse = 0.25;

// The curvature of the cost along coordinate i at x, |H_ii|, by a forward
// difference of the gradient. The first step is 1e-4 max(|x_i|, 1); where it
// lies outside a factor kCurvatureWindow of a thousandth of the spread
// 1 / sqrt(|H_ii|) it measured (a parameter in units of 1e-6 or 1e6 of its
// spread), the curvature is measured again at that thousandth, up to
// kMaxCurvatureProbes times, so that the spread does not depend on the
// parameter's unit; a coordinate whose first step already fits (the
// parameters of order one of most likelihoods) keeps that first number. A
// step is turned back where the upper bound leaves no room for it, and is
// half the larger room to a bound where neither side has room. 0 where the
// curvature cannot be measured (a failed or non-finite gradient, zero
// curvature, a parameter whose bounds meet).
constexpr double kCurvatureStep = 1e-3;    // the step wanted, in spreads
constexpr double kCurvatureWindow = 1e3;   // a step within this factor of it is kept
constexpr int kMaxCurvatureProbes = 8;

struct Curvature {
  double first = 0.0;  // at the first step
  double fine = 0.0;   // at the step of a thousandth of the spread
  // The scale on which the curvature changes along the coordinate, |H_ii /
  // H_iii|, where the step of the spread is longer than the first one (a
  // parameter whose spread is far wider than its own magnitude, as where few
  // events fix it): from the two forward differences, D(h) = H_ii + h
  // H_iii / 2. Infinite where it is not measured, or where the two agree to
  // kBendRounding.
  double bend = std::numeric_limits<double>::infinity();
};

// Two curvatures closer than this share of each other tell no change.
constexpr double kBendRounding = 1e-6;

// The coordinates whose bend the gradient test measures at a point it
// passes (Run::gradient_size): those whose entry is at least this share of
// the largest, and at least this share of the tolerance (a smaller entry
// would count only where the likelihood bent ten thousand times within one
// spread).
constexpr double kBendProbeShare = 0.1;
constexpr double kBendProbeFloor = 1e-4;

Curvature coordinate_curvature(LbfgsProblem& problem, std::vector<double>& xp, std::vector<double>& gp,
                               std::span<const double> g, std::size_t i, double lo, double hi) {
  const double xi = xp[i];
  double h = 1e-4 * std::max(std::fabs(xi), 1.0);
  Curvature curvature;
  double first_step = 0.0;
  double first_d = 0.0;
  for (int k = 1;; ++k) {
    // Turned back at the upper bound; where neither side has room for the
    // step, half the larger room.
    double step = h;
    if (xi + step > hi) step = xi - h >= lo ? -h : (hi - xi >= xi - lo ? 0.5 : -0.5) * std::max(hi - xi, xi - lo);
    if (!(step != 0.0) || !std::isfinite(step)) return curvature;
    xp[i] = xi + step;
    const bool ok = problem.gradient(xp, gp).has_value();
    xp[i] = xi;
    if (!ok) return curvature;
    const double d = (gp[i] - g[i]) / step;
    const double c = std::fabs(d);
    if (!(c > 0.0) || !std::isfinite(c)) return curvature;
    if (k == 1) {
      curvature.first = c;
      first_step = step;
      first_d = d;
    } else if (std::fabs(step) > std::fabs(first_step)) {
      const double change = std::fabs(d - first_d);
      curvature.bend = change > kBendRounding * std::fabs(first_d)
                           ? std::fabs(first_d) * std::fabs(step - first_step) / (2.0 * change)
                           : std::numeric_limits<double>::infinity();
    }
    curvature.fine = c;
    const double want = kCurvatureStep / std::sqrt(c);
    if (!(want > 0.0) || !std::isfinite(want)) return curvature;
    if ((h <= want * kCurvatureWindow && h >= want / kCurvatureWindow) || k == kMaxCurvatureProbes) {
      return curvature;
    }
    // A step that xi + h takes exactly.
    const double exact = (xi + want) - xi;
    h = exact > 0.0 ? exact : want;
  }
}

// The curvature along each coordinate at x (coordinate_curvature): at the
// first step into `curvature`, at the step of a thousandth of the spread
// into `fine`. With a cache, only the coordinates in which x differs from
// the cache's point are measured (all when more than half differ); an empty
// cache takes the measurement at x.
void coordinate_curvatures(LbfgsProblem& problem, std::span<const double> x, std::span<const double> g,
                           std::span<const BoxBound> bounds, ScaleCache* cache, std::vector<double>& curvature,
                           std::vector<double>& fine, std::vector<double>& bend) {
  const std::size_t n = x.size();
  curvature.assign(n, 0.0);
  fine.assign(n, 0.0);
  bend.assign(n, std::numeric_limits<double>::infinity());
  std::vector<unsigned char> measure(n, 1);
  if (cache && cache->at.size() == n && cache->curvature.size() == n && cache->fine.size() == n &&
      cache->bend.size() == n) {
    // A coordinate within kScaleReuse of its own scale from the cache's
    // point keeps the curvature measured there: the scales precondition the
    // steps, and a curvature changes on the scale of its parameter's spread.
    std::vector<unsigned char> near(n, 0);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double c = cache->curvature[i];
      const double room = c > 0.0 ? kScaleReuse / std::sqrt(c) : 0.0;
      near[i] = x[i] == cache->at[i] || std::fabs(x[i] - cache->at[i]) <= room ? 1 : 0;
      if (!near[i]) ++differ;
    }
    if (2 * differ <= n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!near[i]) continue;
        measure[i] = 0;
        curvature[i] = cache->curvature[i];
        fine[i] = cache->fine[i];
        bend[i] = cache->bend[i];
      }
    }
  }
  std::vector<double> xp(x.begin(), x.end());
  std::vector<double> gp(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!measure[i]) continue;
    const double lo = bounds.empty() ? -std::numeric_limits<double>::infinity() : bounds[i].first;
    const double hi = bounds.empty() ? std::numeric_limits<double>::infinity() : bounds[i].second;
    const Curvature c = coordinate_curvature(problem, xp, gp, g, i, lo, hi);
    curvature[i] = c.first;
    fine[i] = c.fine;
    bend[i] = c.bend;
  }
  if (cache && cache->at.size() != n) {
    cache->at.assign(x.begin(), x.end());
    cache->curvature = curvature;
    cache->fine = fine;
    cache->bend = bend;
  }
}

}  // namespace

void measure_scale_cache(LbfgsProblem& problem, std::span<const double> x, std::span<const double> g,
                         std::span<const BoxBound> bounds, ScaleCache& cache) {
  cache = ScaleCache{};
  coordinate_curvatures(problem, x, g, bounds, nullptr, cache.curvature, cache.fine, cache.bend);
  cache.at.assign(x.begin(), x.end());
}

ScaleCache kept_scale_cache(const ScaleCache& cache, std::span<const std::size_t> kept) {
  ScaleCache out;
  const std::size_t n = cache.at.size();
  if (n == 0 || cache.curvature.size() != n || cache.fine.size() != n || cache.bend.size() != n) return out;
  for (const std::size_t i : kept) {
    if (i >= n) return ScaleCache{};
    out.at.push_back(cache.at[i]);
    out.curvature.push_back(cache.curvature[i]);
    out.fine.push_back(cache.fine[i]);
    out.bend.push_back(cache.bend[i]);
  }
  return out;
}

namespace {

// Scales for the variables from the curvatures along the coordinates:
// sigma_i = 1 / sqrt(|H_ii|). Coordinates whose curvature could not be
// measured take the median; all are kept within a factor 1e4 of its scale.
// Empty when no coordinate could be measured.
std::vector<double> scales_of(std::span<const double> curvature) {
  std::vector<double> positive;
  for (double c : curvature) {
    if (c > 0.0) positive.push_back(c);
  }
  if (positive.empty()) return {};
  std::nth_element(positive.begin(), positive.begin() + positive.size() / 2, positive.end());
  const double median = positive[positive.size() / 2];
  std::vector<double> sigma(curvature.size());
  for (std::size_t i = 0; i < curvature.size(); ++i) {
    const double c = curvature[i] > 0.0 ? std::clamp(curvature[i], median * 1e-8, median * 1e8) : median;
    sigma[i] = 1.0 / std::sqrt(c);
  }
  return sigma;
}

std::string stall_text(const char* what, double pg_norm) {
  return std::string("Stopped without convergence: ") + what + " (projected gradient norm " +
         core::format_shortest(pg_norm) + ")";
}

// Iterations run in the caller's own units before the variables are scaled
// by their curvature. Scaling from the very start lets weakly constrained
// parameters (small curvature, large scale) make the first large moves; in a
// likelihood with several minima that can lead into another basin than the
// steepest-descent start of other minimisers. A few plain steps first keep
// the path of those minimisers; the scaling then gives the fast finish.
constexpr std::uint64_t kUnscaledIterations = 30;

// Kinks: a parameter whose one-sided derivatives have opposite signs (the
// cost is V-shaped along it, as piecewise interpolations make it at their
// joints) has no gradient that could vanish there, and steps across the joint
// ruin both the line search and the curvature pairs. When the run is stuck
// (no progress after a restart), the free parameters are probed on both
// sides (only the kinked ones when the problem declares its kinks); one found at such a kink is
// moved onto it and held there like a parameter on a bound (its projected
// gradient entry is zero), and it is checked again before the run reports
// convergence.
constexpr int kMaxHoldsPerParameter = 3;

// The step of the one-sided differences that tell a declared kink V-shaped
// (Run::v_shaped_along), relative to max(1, |kink|).
constexpr double kSideStep = 1e-5;

// Escapes across kinks one run makes at most; each lowers the cost by more
// than the cost tolerance, so the limit is met only by a run that keeps
// finding lower pieces, which then stops without convergence.
constexpr int kMaxEscapes = 50;

// Iterations a restart gets to make progress before it is judged.
constexpr std::uint64_t kRestartWindow = 10;

// Scaled steps in a row, each taking a kinked parameter across its kink,
// after which a run with declared kinks goes on with the kinks as faces.
// Such a run need not stall: on a model of hundreds of kinked parameters the
// steps carry a score of them across their kinks every time, each pair of
// the memory spans a corner, and the cost falls by 1e-5 a step with the
// gradient near 1 for hundreds of iterations (how long depends on the
// rounding of the steps), each restart window making just more progress
// than the cost tolerance.
constexpr int kCrossingSteps = 10;

// A small cost change counts as convergence only when the decrease still
// promised is below this fraction of the cost tolerance.
constexpr double kAcceptFraction = 0.01;

// After a restart whose whole window made no progress, the promised decrease
// is held to this fraction of the cost tolerance instead: the iterations
// since the restart have shown that the cost no longer falls, so a point
// whose promise is that small is a minimum to the tolerance (a likelihood of
// hundreds of parameters ends so, its gradient a few thousandths from the
// rounding of its weakly constrained directions), not a stall.
constexpr double kSettledFraction = 0.1;

// A point just below the kink k, where the gradient is the left side's: the
// interpolations take their joint itself on the upper branch, and the value
// just below it is the same to the last bit.
double just_below(double k) { return k == 0.0 ? -1e-200 : std::nextafter(k, -std::numeric_limits<double>::infinity()); }

// The problem as a run sees it: the gradient at a point where a kinked
// parameter that is kept to the left of its kink (a bound there, or the
// left piece) sits on the kink is the left side's, taken just below it.
class SidedProblem final : public LbfgsProblem {
 public:
  explicit SidedProblem(LbfgsProblem& inner) : inner_(inner) {}
  LbfgsProblem& inner() { return inner_; }
  // The parameters kept to the left of their kinks, with the kinks.
  std::vector<std::pair<std::size_t, double>> left;

  std::expected<double, std::string> cost(std::span<const double> x) override { return inner_.cost(x); }
  std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) override {
    return inner_.gradient(sided(x), out);
  }
  std::expected<double, std::string> cost_and_gradient(std::span<const double> x, std::vector<double>& out) override {
    return inner_.cost_and_gradient(sided(x), out);
  }
  std::optional<std::vector<KinkSite>> kinks() const override { return inner_.kinks(); }
  std::expected<void, std::string> costs_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                               std::span<double> out) override {
    return inner_.costs_along(x, index, to, out);
  }

 private:
  std::span<const double> sided(std::span<const double> x) {
    bool on = false;
    for (const auto& [i, k] : left) on = on || (i < x.size() && x[i] == k);
    if (!on) return x;
    moved_.assign(x.begin(), x.end());
    for (const auto& [i, k] : left) {
      if (i < x.size() && x[i] == k) moved_[i] = just_below(k);
    }
    return moved_;
  }

  LbfgsProblem& inner_;
  std::vector<double> moved_;
};

class Run {
 public:
  Run(LbfgsProblem& problem, std::span<const double> x0, std::span<const BoxBound> bounds, const LbfgsSettings& s)
      : sided_(problem),
        problem_(sided_),
        s_(s),
        n_(x0.size()),
        x_(x0.begin(), x0.end()),
        g_(n_),
        pg_(n_),
        model_(n_, s.memory),
        probe_g_(n_) {
    const double inf = std::numeric_limits<double>::infinity();
    bounds_.assign(bounds.begin(), bounds.end());
    if (bounds_.empty()) bounds_.assign(n_, BoxBound{-inf, inf});
    bounded_ = !bounds.empty();
    held_.assign(n_, 0);
    hold_count_.assign(n_, 0);
    if (auto declared = problem.kinks()) {
      declared_ = true;
      kink_of_.assign(n_, std::numeric_limits<double>::quiet_NaN());
      std::vector<unsigned char> seen(n_, 0);
      for (const KinkSite& k : *declared) {
        if (k.index < n_ && !seen[k.index] && std::isfinite(k.at)) {
          seen[k.index] = 1;
          joints_.push_back(k);
          if (!k.kinked) continue;
          kink_of_[k.index] = k.at;
          kinked_.push_back(k.index);
        }
      }
    }
    update_left();
  }

  std::expected<LbfgsOutcome, std::string> run();

 private:
  std::expected<void, std::string> evaluate_start();
  void refresh_projection();
  std::span<const BoxBound> step_bounds() const;
  double plan();
  bool probe_kinks();
  bool probe_declared_kinks();
  bool escape_kinks();
  bool settled_on_kinks();
  bool verify_holds();
  bool verify_pinned();
  bool enter_pieces();
  bool settle_pieces();
  void rebuild_box();
  void update_left();
  bool stops_at_minimum();
  bool kink_at(std::size_t i, double& left, double& right);
  bool v_shaped_along(std::size_t i, double k);
  void settle_on_kink(std::size_t i, double left, double right);
  void restart_after_hold();
  void stall(const char* what);
  void measure_scales();
  double spread_of(std::size_t i) const;
  double gradient_size();
  void probe_bend(std::size_t i);
  double diagonal_decrease();
  double settling_decrease();
  double newton_step(std::vector<double>& d);
  bool take_newton_step(bool any_gain = false);
  bool newton_moves();
  double spread_norm(std::span<const double> x, std::span<const double> g) const;
  bool crosses_kink(std::span<const double> to) const;

  SidedProblem sided_;
  LbfgsProblem& problem_;
  const LbfgsSettings& s_;
  std::size_t n_;
  std::vector<double> x_, g_, pg_;
  double f_ = 0.0;
  double prev_cost_ = std::numeric_limits<double>::infinity();
  std::vector<BoxBound> bounds_;    // the box (open sides where none was given)
  std::vector<BoxBound> hold_box_;  // the box with held parameters pinned
  bool bounded_ = false;
  std::vector<unsigned char> held_;
  std::vector<int> hold_count_;
  std::size_t n_held_ = 0;
  // Declared kinks: the kink of each parameter (NaN where none) and the
  // kinked parameters in ascending order; absent when the problem declares
  // none, so that every parameter is probed. `joints_`: every declared site,
  // kinked or smooth, in the order declared (ascending parameter), each
  // looked across before a minimum is reported.
  bool declared_ = false;
  std::vector<double> kink_of_;
  std::vector<std::size_t> kinked_;
  std::vector<KinkSite> joints_;
  int escapes_ = 0;
  bool escapes_exhausted_ = false;
  // Kinks as faces: each kinked parameter kept to its side of its kink (the
  // piece of the cost that is smooth), or pinned on it.
  bool pieces_ = false;
  std::vector<signed char> side_;
  std::vector<int> releases_;
  bool pinned_stuck_ = false;
  CompactLbfgs model_;
  LineSearchBuffers search_;  // the points of the line searches
  std::vector<double> probe_, probe_g_;
  std::vector<double> along_;  // the costs of one look along a coordinate
  std::vector<double> curvature_;  // |H_ii| along each coordinate at the first step (0: not measured)
  std::vector<double> fine_;       // |H_ii| at a thousandth of the spread (0: not measured)
  std::vector<double> bend_;       // the scale on which H_ii changes (Curvature::bend)
  std::vector<unsigned char> bend_probed_;  // bend_ measured again at a point the gradient test passed
  std::vector<double> entry_;               // the entries of gradient_size
  std::vector<double> sigma_;      // the variables' scales from curvature_
  bool measured_ = false;
  std::vector<double> newton_checked_;  // the last point newton_moves looked from
  bool newton_settled_ = false;  // the last Newton step promised below a tenth of the cost tolerance
  int newton_steps_ = 0;
  int far_steps_ = 0;  // Newton steps taken from settled points still far in their spreads
  std::vector<double> target_;
  bool target_valid_ = false;
  // A restart after a small cost change with a large gradient: the cost and
  // the iteration count when it began.
  bool restart_pending_ = false;
  double restart_cost_ = 0.0;
  std::uint64_t restart_iteration_ = 0;
  int crossing_steps_ = 0;
  LbfgsOutcome out_;
};

// Whether the step to `to` takes a kinked parameter across its kink.
bool Run::crosses_kink(std::span<const double> to) const {
  for (const std::size_t i : kinked_) {
    const double k = kink_of_[i];
    if ((x_[i] - k) * (to[i] - k) < 0.0) return true;
  }
  return false;
}

void Run::refresh_projection() {
  pg_ = g_;
  project_gradient(x_, bounds_, pg_);
  for (std::size_t i = 0; i < n_; ++i) {
    if (held_[i]) pg_[i] = 0.0;
  }
}

std::span<const BoxBound> Run::step_bounds() const {
  if (n_held_ > 0 || pieces_) return hold_box_;
  if (bounded_) return bounds_;
  return {};
}

// The model step from x; resets the memory when its matrix cannot be factorised.
double Run::plan() {
  double q = model_.step(x_, g_, step_bounds(), target_);
  if (q < 0.0) {
    model_.reset();
    q = model_.step(x_, g_, step_bounds(), target_);
  }
  target_valid_ = true;
  return q;
}

void Run::measure_scales() {
  if (measured_) return;
  measured_ = true;
  // A run whose iteration limit ends before the switch to scaled variables
  // (a short trial of a side of a joint) never steps in them; n gradients
  // for the diagonal test alone would cost it many times its own steps. Its
  // small cost changes are judged by the quasi-Newton model.
  if (!s_.scale_from_start && s_.max_iter <= kUnscaledIterations) return;
  // The cache holds the curvature at the starts of the sweep's searches,
  // which lie near one another; a point reached by iterations is measured
  // whole.
  coordinate_curvatures(problem_, x_, g_, bounds_, s_.scale_cache, curvature_, fine_, bend_);
  bend_probed_.assign(n_, 0);
  sigma_ = scales_of(curvature_);
}

// The spread of coordinate i once the scales are measured: from the
// curvature at a thousandth of its spread (the scales' where it could not be
// measured), so that it does not depend on the parameter's unit. The scales
// that precondition the steps keep the curvature at the first step, and with
// it the path of the iterations.
double Run::spread_of(std::size_t i) const { return fine_[i] > 0.0 ? 1.0 / std::sqrt(fine_[i]) : sigma_[i]; }

// The size of the projected gradient that the gradient test compares with
// its tolerance: the plain Euclidean norm, or with spread_gradient_test
// (LbfgsSettings) the norm of the diagonal Newton steps pg_i s_i^2 in units
// of min(s_i, w_i), s_i the spread and w_i the scale on which the curvature
// changes (Curvature::bend): pg_i s_i max(1, s_i / w_i). Near such a minimum
// the curvature there is that of the minimum to the tolerance, also where
// the spread is far wider than the likelihood's bend (few events). The
// spreads are measured first where the plain norm passes and none are known
// yet.
double Run::gradient_size() {
  const double plain = norm(pg_);
  if (!s_.spread_gradient_test) return plain;
  if (!measured_) {
    if (!(plain < s_.grad_tol)) return plain;
    measure_scales();
  }
  if (sigma_.empty()) return plain;
  std::vector<double>& entry = entry_;
  entry.resize(n_);
  const auto measure = [&] {
    double q = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
      const double spread = spread_of(i);
      entry[i] = std::fabs(pg_[i]) * spread * std::max(1.0, spread / bend_[i]);
      q += entry[i] * entry[i];
    }
    return std::sqrt(q);
  };
  double size = measure();
  if (!(size < s_.grad_tol)) return size;
  // A passing size is checked for the bend of the coordinates that make it
  // (the scales' measurement tells the bend only where the spread was far
  // from its first step).
  const double top = *std::max_element(entry.begin(), entry.end());
  bool probed = false;
  for (std::size_t i = 0; i < n_; ++i) {
    if (bend_probed_[i] || !(entry[i] >= kBendProbeShare * top) || !(entry[i] >= kBendProbeFloor * s_.grad_tol)) {
      continue;
    }
    probe_bend(i);
    probed = true;
  }
  return probed ? measure() : size;
}

// The bend of coordinate i at the point (Curvature::bend) from two forward
// differences of the gradient, at a thousandth and at a hundredth of its
// spread (turned back at the upper bound); kept when it is shorter than the
// one known. Two gradients.
void Run::probe_bend(std::size_t i) {
  bend_probed_[i] = 1;
  const double spread = spread_of(i);
  const auto quotient = [&](double h) -> std::optional<std::pair<double, double>> {
    double step = h;
    if (x_[i] + step > bounds_[i].second) step = x_[i] - h >= bounds_[i].first ? -h : 0.0;
    probe_.assign(x_.begin(), x_.end());
    probe_[i] = x_[i] + step;
    step = probe_[i] - x_[i];
    if (!(step != 0.0) || !std::isfinite(step) || !problem_.gradient(probe_, probe_g_)) return std::nullopt;
    const double d = (probe_g_[i] - g_[i]) / step;
    if (!std::isfinite(d)) return std::nullopt;
    return std::pair{step, d};
  };
  const auto fine = quotient(1e-3 * spread);
  if (!fine) return;
  const auto coarse = quotient(1e-2 * spread);
  if (!coarse) return;
  const double change = std::fabs(coarse->second - fine->second);
  if (!(change > kBendRounding * std::fabs(fine->second))) return;
  const double bend = std::fabs(fine->second) * std::fabs(coarse->first - fine->first) / (2.0 * change);
  if (bend < bend_[i]) bend_[i] = bend;
}

// The decrease a Newton step with the diagonal curvature would promise from
// the projected gradient: sum of pg_i^2 / (2 |H_ii|) (spread_of).
double Run::diagonal_decrease() {
  measure_scales();
  if (sigma_.empty()) return 0.0;
  double q = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    const double spread = spread_of(i);
    q += 0.5 * (pg_[i] * spread) * (pg_[i] * spread);
  }
  return q;
}

// The decrease a point still promises by its gradient: the diagonal Newton
// decrease, and with the gradient measured in spreads no less than half the
// square of that measure, which counts the bend of the curvature (a
// likelihood of few events changes by less than the cost tolerance over its
// whole spread, while its curvature, and with it the uncertainties, still
// changes within it).
double Run::settling_decrease() {
  const double diagonal = diagonal_decrease();
  if (!s_.spread_gradient_test || sigma_.empty()) return diagonal;
  const double size = gradient_size();
  return std::max(diagonal, 0.5 * size * size);
}

// Products of the Hessian with a vector that a Newton step from a stalled
// point takes at most (one gradient each), and the Newton steps one run
// takes so.
constexpr int kNewtonProducts = 12;
constexpr int kNewtonProductsAtMost = 40;
// The share of its own magnitude by which the cost may be taken to round
// (see take_newton_step).
constexpr double kCostRounding = 1e-10;
constexpr int kMaxNewtonSteps = 20;
// Iterations after which, and after every such number of them, a run
// looks for a Newton step (newton_moves).
constexpr std::uint64_t kNewtonEvery = 100;
// Halvings of a Newton step that does not lower the cost (take_newton_step).
constexpr int kNewtonHalvings = 6;

// The Newton step d from x over the free coordinates (not held, not pressed
// against a bound), by conjugate gradients on H d = -pg preconditioned by
// the diagonal curvature (fine_), each product H v a forward difference of
// the gradient over a step of a thousandth of a spread along v; stops at
// negative curvature, a residual that no longer falls, or kNewtonProducts
// products. Returns the decrease it promises, -pg.d / 2 (NaN when a
// gradient failed).
double Run::newton_step(std::vector<double>& d) {
  measure_scales();
  d.assign(n_, 0.0);
  if (fine_.size() != n_) return std::numeric_limits<double>::quiet_NaN();  // a short run measures none
  std::vector<double> spread(n_, 0.0);
  for (std::size_t i = 0; i < n_; ++i) {
    const bool pressed = bounded_ && pg_[i] == 0.0 && g_[i] != 0.0;
    if (held_[i] || pressed || !(bounds_[i].first < bounds_[i].second)) continue;
    spread[i] = fine_[i] > 0.0 ? 1.0 / std::sqrt(fine_[i]) : (sigma_.empty() ? 0.0 : sigma_[i]);
  }
  std::vector<double> r(n_), z(n_), p(n_), hp(n_), xp(n_), gp(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    r[i] = spread[i] > 0.0 ? -pg_[i] : 0.0;
    z[i] = r[i] * spread[i] * spread[i];
  }
  p = z;
  double rz = dot(r, z);
  const double rz0 = rz;
  const int products = std::max(kNewtonProducts, std::min(static_cast<int>(n_) + 2, kNewtonProductsAtMost));
  for (int k = 0; k < products && rz > 0.0 && rz > 1e-20 * rz0; ++k) {
    double len = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
      if (spread[i] > 0.0) len += (p[i] / spread[i]) * (p[i] / spread[i]);
    }
    len = std::sqrt(len);
    if (!(len > 0.0) || !std::isfinite(len)) break;
    const double eps = kCurvatureStep / len;
    for (std::size_t i = 0; i < n_; ++i) xp[i] = x_[i] + eps * p[i];
    if (!problem_.gradient(xp, gp)) return std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n_; ++i) hp[i] = spread[i] > 0.0 ? (gp[i] - g_[i]) / eps : 0.0;
    const double php = dot(p, hp);
    if (!(php > 0.0) || !std::isfinite(php)) break;
    const double alpha = rz / php;
    for (std::size_t i = 0; i < n_; ++i) {
      d[i] += alpha * p[i];
      r[i] -= alpha * hp[i];
      z[i] = r[i] * spread[i] * spread[i];
    }
    const double rz_next = dot(r, z);
    const double beta = rz_next / rz;
    rz = rz_next;
    for (std::size_t i = 0; i < n_; ++i) p[i] = z[i] + beta * p[i];
  }
  return -0.5 * dot(pg_, d);
}

// At a stalled point: the Newton step of newton_step, taken (within the box)
// when it lowers the cost, the memory then started again from it. Sets
// newton_settled_ when the step promises below a tenth of the cost
// tolerance. Returns whether the run moved.
bool Run::take_newton_step(bool any_gain) {
  newton_settled_ = false;
  if (newton_steps_ >= kMaxNewtonSteps) return false;
  std::vector<double> d;
  const double promise = newton_step(d);
  if (!std::isfinite(promise)) return false;
  bool far = false;
  if (promise <= kSettledFraction * s_.cost_tol) {
    newton_settled_ = true;
    // A point still far from the minimum by the gradient in spreads that
    // counts the bend (settling_decrease) takes the step when it lowers the
    // cost, however little it promises; where the cost no longer resolves
    // that (or after kMaxNewtonSteps such steps) the point stays settled.
    far = far_steps_ < kMaxNewtonSteps && settling_decrease() > kSettledFraction * s_.cost_tol;
    if ((!any_gain && !far) || !(promise > 0.0)) return false;
  }
  std::vector<double> xn(n_);
  const std::vector<BoxBound>& box = pieces_ ? hold_box_ : bounds_;
  std::expected<double, std::string> fn = f_;
  // A step that promises more than the cost resolves and does not lower it
  // is halved a few times: its Hessian products are differences of the
  // gradient, and across a narrow valley a small error of theirs in the
  // stiff directions outweighs the gain along the valley.
  for (int halving = 0; halving <= kNewtonHalvings; ++halving) {
    if (halving > 0) {
      if (!(promise > s_.cost_tol)) break;
      for (double& v : d) v *= 0.5;
    }
    for (std::size_t i = 0; i < n_; ++i) xn[i] = held_[i] ? x_[i] : std::clamp(x_[i] + d[i], box[i].first, box[i].second);
    fn = problem_.cost(xn);
    if (!fn) return false;
    if (*fn < f_) break;
  }
  std::vector<double> gn(n_);
  // A step that promises less than the cost tolerance may lie below what
  // the cost resolves: the NLL of millions of events, a sum of terms of 1e9,
  // rounds by more (one part in 1e10 of itself and beyond). The gradient has
  // no such sum to cancel and tells instead: such a step is taken when the
  // cost stays within that rounding and the gradient, in spreads, falls to
  // half or less.
  const bool lower = *fn < f_;
  const double rounding = std::max(s_.cost_tol, kCostRounding * std::fabs(f_));
  if (!lower && !(promise < s_.cost_tol && *fn <= f_ + rounding && !sigma_.empty())) return false;
  if (!problem_.gradient(xn, gn)) return false;
  if (!lower && !(spread_norm(xn, gn) <= 0.5 * spread_norm(x_, g_))) return false;
  ++(far ? far_steps_ : newton_steps_);
  prev_cost_ = std::numeric_limits<double>::infinity();
  x_ = std::move(xn);
  g_ = std::move(gn);
  f_ = *fn;
  refresh_projection();
  settle_pieces();
  model_.reset();
  target_valid_ = false;
  restart_pending_ = false;
  ++out_.iterations;
  if (f_ < out_.best_cost || !lower) {
    out_.best_cost = f_;
    out_.best_param = x_;
  }
  return true;
}

// The norm of the projected gradient g at x in units of the spreads, over
// the coordinates not held.
double Run::spread_norm(std::span<const double> x, std::span<const double> g) const {
  std::vector<double> pg(g.begin(), g.end());
  project_gradient(x, bounds_, pg);
  double q = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    if (held_[i]) continue;
    const double e = pg[i] * spread_of(i);
    q += e * e;
  }
  return std::sqrt(q);
}

void Run::stall(const char* what) {
  out_.termination = LbfgsTermination::Stalled;
  out_.reason = stall_text(what, norm(pg_));
}

// Whether the cost is V-shaped along parameter i at x. At a declared kink,
// v_shaped_along tells. Elsewhere: the derivative a small step delta to the
// left is negative and to the right positive, and that jump is far larger
// than the change of the derivative over the next step delta on either side
// (which is what smooth curvature would give). `left` and `right` receive
// the two inner probe positions.
bool Run::kink_at(std::size_t i, double& left, double& right) {
  if (declared_) {
    const double k = kink_of_[i];
    if (std::isnan(k)) return false;
    const double d = 1e-7 * std::max(std::fabs(k), 1.0);
    left = k - d;
    right = k + d;
    return v_shaped_along(i, k);
  }
  const double delta = 1e-7 * std::max(std::fabs(x_[i]), 1.0);
  left = x_[i] - delta;
  right = x_[i] + delta;
  if (left - delta < bounds_[i].first || right + delta > bounds_[i].second) return false;
  auto derivative = [&](double at) -> std::optional<double> {
    probe_.assign(x_.begin(), x_.end());
    probe_[i] = at;
    if (!problem_.gradient(probe_, probe_g_)) return std::nullopt;
    return probe_g_[i];
  };
  const auto gl = derivative(left);
  if (!gl || !(*gl < 0.0)) return false;
  const auto gr = derivative(right);
  if (!gr || !(*gr > 0.0)) return false;
  const auto gll = derivative(left - delta);
  const auto grr = derivative(right + delta);
  if (!gll || !grr) return false;
  const double jump = *gr - *gl;
  const double smooth = std::fabs(*grr - *gr) + std::fabs(*gl - *gll);
  return jump > 100.0 * smooth && jump > s_.grad_tol;
}

// Whether the cost is V-shaped along parameter i at its declared kink k
// (the other parameters where they are): its one-sided derivatives there
// point towards the kink, and their jump exceeds the gradient tolerance.
// Both derivatives are second-order one-sided differences of the look along
// the coordinate (cost_along at k, k +- d, k +- 2d, d = kSideStep
// max(1, |k|)), priced by what the parameter touches where two gradients
// beside the kink would cost two whole passes. A side whose derivative lies
// within the rounding of those differences counts as flat, and a flat side
// beside a rising one holds the parameter as a falling one would: leaving
// the kink along it lowers the cost by nothing.
bool Run::v_shaped_along(std::size_t i, double k) {
  const double d = kSideStep * std::max(std::fabs(k), 1.0);
  if (k - 2.0 * d < bounds_[i].first || k + 2.0 * d > bounds_[i].second) return false;
  double f[5];
  const double at[5] = {k - 2.0 * d, k - d, k, k + d, k + 2.0 * d};
  if (!problem_.costs_along(x_, i, at, f)) return false;
  for (const double v : f) {
    if (!std::isfinite(v)) return false;
  }
  const double left = (3.0 * f[2] - 4.0 * f[1] + f[0]) / (2.0 * d);
  const double right = (-3.0 * f[2] + 4.0 * f[3] - f[4]) / (2.0 * d);
  const double rounding = 16.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(f[2]), 1.0) / d;
  return left < rounding && right > -rounding && right - left > s_.grad_tol;
}

// Moves parameter i onto the kink inside [left, right] by bisection on the
// sign of its derivative, if that lowers the cost.
void Run::settle_on_kink(std::size_t i, double left, double right) {
  std::vector<double> probe(x_);
  std::vector<double> gp(n_);
  for (int k = 0; k < 60 && right - left > 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(right); ++k) {
    const double mid = 0.5 * (left + right);
    if (mid <= left || mid >= right) break;
    probe[i] = mid;
    if (!problem_.gradient(probe, gp) || !std::isfinite(gp[i])) return;
    (gp[i] < 0.0 ? left : right) = mid;
  }
  double best_x = x_[i];
  double best_f = f_;
  for (double cand : {left, right}) {
    probe[i] = cand;
    auto fc = problem_.cost(probe);
    if (fc && *fc < best_f) {
      best_f = *fc;
      best_x = cand;
    }
  }
  if (best_x == x_[i]) return;
  probe[i] = best_x;
  if (!problem_.gradient(probe, gp)) return;
  x_[i] = best_x;
  f_ = best_f;
  g_ = gp;
}

void Run::rebuild_box() {
  hold_box_ = bounds_;
  n_held_ = 0;
  for (std::size_t i = 0; i < n_; ++i) {
    if (held_[i]) {
      hold_box_[i] = BoxBound{x_[i], x_[i]};
      ++n_held_;
      continue;
    }
    if (!pieces_ || std::isnan(kink_of_[i])) continue;
    const double k = kink_of_[i];
    if (!(bounds_[i].first < k && k < bounds_[i].second)) continue;
    const int side = x_[i] > k ? 1 : (x_[i] < k ? -1 : side_[i]);
    side_[i] = static_cast<signed char>(side);
    if (side > 0) hold_box_[i].first = k;
    if (side < 0) hold_box_[i].second = k;
  }
  update_left();
}

void Run::restart_after_hold() {
  rebuild_box();
  refresh_projection();
  model_.reset();
  target_valid_ = false;
  restart_pending_ = false;
  prev_cost_ = std::numeric_limits<double>::infinity();
  if (f_ < out_.best_cost) {
    out_.best_cost = f_;
    out_.best_param = x_;
  }
}

// Probes every free parameter inside the box for a kink and holds those
// found. A kink need not show in the gradient at x: a parameter just on the
// gentle side of an asymmetric V has a small derivative, yet any step across
// the joint costs. Returns whether any was added.
bool Run::probe_kinks() {
  if (declared_) return probe_declared_kinks();
  bool added = false;
  for (std::size_t i = 0; i < n_; ++i) {
    if (held_[i] || hold_count_[i] >= kMaxHoldsPerParameter) continue;
    double left = 0.0, right = 0.0;
    if (!kink_at(i, left, right)) continue;
    settle_on_kink(i, left, right);
    held_[i] = 1;
    ++hold_count_[i];
    added = true;
  }
  if (added) restart_after_hold();
  return added;
}

// The rounding allowed to the look along one coordinate (cost_along) against
// the cost at the point, relative: far above the rounding of either, far
// below any rise that matters.
constexpr double kAlongSlack = 1e-9;

// The declared kinks at which the cost is V-shaped along their parameter:
// each is moved onto its joint when that does not raise the cost (beyond
// rounding), and held
// there. Costs a look along its coordinate per kinked parameter off its
// kink, the looks of v_shaped_along and one value per one whose kink lies no
// higher, and one gradient at the new point.
bool Run::probe_declared_kinks() {
  bool added = false;
  bool moved = false;
  for (std::size_t i : kinked_) {
    if (held_[i] || hold_count_[i] >= kMaxHoldsPerParameter) continue;
    const double k = kink_of_[i];
    // A parameter off its kink moves there only when that does not raise
    // the cost: one look along its coordinate rules out those far above
    // first.
    if (x_[i] != k) {
      auto along = problem_.cost_along(x_, i, k);
      if (along && !(*along <= f_ + kAlongSlack * std::max(std::fabs(f_), 1.0))) continue;
    }
    double left = 0.0, right = 0.0;
    if (!kink_at(i, left, right)) continue;
    if (x_[i] != k) {
      probe_.assign(x_.begin(), x_.end());
      probe_[i] = k;
      auto fk = problem_.cost(probe_);
      // Rounding may price the joint a hair above a point beside it.
      if (!fk || !(*fk <= f_ + 1e-12 * std::max(std::fabs(f_), 1.0))) continue;
      x_[i] = k;
      f_ = *fk;
      moved = true;
    }
    held_[i] = 1;
    ++hold_count_[i];
    added = true;
  }
  if (moved) {
    if (!problem_.gradient(x_, g_)) return false;
  }
  if (added) restart_after_hold();
  return added;
}

// Before a point is reported as a minimum: for each declared joint, the
// cost on the other side of it at the points of the look beyond the joint
// (beyond_joint_points: the mirror image of the parameter's value, and the
// steps of one table; both sides for a parameter on it), one parameter at a
// time, looked at along its coordinate (cost_along) and the lowest point
// confirmed by cost(). Every move that lowers the cost by more than the cost
// tolerance is kept, the moved parameters are released, and the run goes on
// from there. Returns whether it moved.
bool Run::escape_kinks() {
  if (!declared_ || joints_.empty()) return false;
  std::vector<double> at(x_);
  double f = f_;
  bool moved = false;
  for (const KinkSite& joint : joints_) {
    const std::size_t i = joint.index;
    const double k = joint.at;
    const double xi = at[i];
    const double side = xi > k ? 1.0 : (xi < k ? -1.0 : 0.0);
    std::vector<double> candidates = beyond_joint_points(xi, joint, bounds_[i]);
    // Only the other side of the joint (either side when on it).
    std::erase_if(candidates, [&](double xc) {
      return xc == xi || (side > 0.0 && !(xc < k)) || (side < 0.0 && !(xc > k));
    });
    double best = f;
    double best_x = xi;
    along_.resize(candidates.size());
    if (!candidates.empty() && problem_.costs_along(at, i, candidates, along_)) {
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (std::isfinite(along_[c]) && along_[c] < best) {
          best = along_[c];
          best_x = candidates[c];
        }
      }
    }
    if (best < f - s_.cost_tol) {
      // The look along one coordinate is priced to rounding only.
      at[i] = best_x;
      auto confirmed = problem_.cost(at);
      at[i] = xi;
      best = confirmed && std::isfinite(*confirmed) ? *confirmed : f;
    }
    if (best < f - s_.cost_tol) {
      at[i] = best_x;
      f = best;
      held_[i] = 0;
      moved = true;
    }
  }
  if (!moved) return false;
  if (escapes_ >= kMaxEscapes) {
    escapes_exhausted_ = true;
    return false;
  }
  std::vector<double> g(n_);
  if (!problem_.gradient(at, g)) return false;
  ++escapes_;
  x_ = std::move(at);
  f_ = f;
  g_ = std::move(g);
  restart_after_hold();
  return true;
}

// At a point both termination tests take for a minimum: false when the run
// goes on (a held parameter was released, or a kink's far side is lower and
// the run moved there); true when it stops, as converged once every kink has
// settled (settled_on_kinks, or a pinned parameter that cannot be released,
// otherwise leaves it Stalled).
bool Run::stops_at_minimum() {
  if (newton_moves()) return false;
  if (pieces_ ? !verify_pinned() : !verify_holds()) return false;
  if (pinned_stuck_) {
    stall("a parameter on its kink still lowers the cost off it after the releases allowed");
    return true;
  }
  if (escape_kinks()) return false;
  if (settled_on_kinks()) out_.termination = LbfgsTermination::SolverConverged;
  return true;
}

// With the gradient measured in spreads, a point that passes the tests may
// still lie in a narrow valley of strongly correlated parameters (the
// normalisations of a likelihood of millions of events, which its data fix
// only in products): the gradient in spreads and the quasi-Newton model
// there promise less than the Newton step, which the valley's direction
// dominates, and the quasi-Newton steps crawl along it. After
// kNewtonEvery iterations or more, the Newton step from a few Hessian
// products is taken when it lowers the cost; once at a point, as that step
// only changes with it. (A run that ends sooner has not crawled, and is
// spared the products.)
bool Run::newton_moves() {
  if (!s_.spread_gradient_test || out_.iterations < kNewtonEvery) return false;
  if (newton_checked_ == x_) return false;
  newton_checked_ = x_;
  return take_newton_step();
}

// Whether the point may be reported as a minimum after escape_kinks: not
// when it still found a lower piece once its escapes were used up (the run
// then stops as Stalled).
bool Run::settled_on_kinks() {
  if (!escapes_exhausted_) return true;
  stall("a step across a kink still lowers the cost after the escapes allowed");
  return false;
}

// Checks every held parameter again at the current point and releases those
// no longer at a kink. Returns whether all held parameters stay held.
bool Run::verify_holds() {
  if (n_held_ == 0) return true;
  bool all = true;
  for (std::size_t i = 0; i < n_; ++i) {
    if (!held_[i]) continue;
    double left = 0.0, right = 0.0;
    if (!kink_at(i, left, right)) {
      held_[i] = 0;
      all = false;
    }
  }
  if (!all) restart_after_hold();
  return all;
}

// The kinked parameters kept to the left of their kinks (sided_.left): those
// whose upper bound is the kink, and those of the left piece.
void Run::update_left() {
  sided_.left.clear();
  for (const std::size_t i : kinked_) {
    const double k = kink_of_[i];
    if (held_[i] || !(bounds_[i].first < k)) continue;
    const bool at_bound = bounds_[i].second == k;
    const bool piece = pieces_ && k < bounds_[i].second && side_[i] < 0;
    if (at_bound || piece) sided_.left.emplace_back(i, k);
  }
}

// The kinked parameters that lie on their kink and are not pinned, after a
// step: each has its side's derivative in the gradient (the right one where
// it came from the right or has no side yet). One whose derivative points
// into its side's piece goes on there; one pressed against the kink goes on
// into the other piece where that side's derivative (one gradient with all
// of them on the other side) falls away from the kink, its entry of the
// gradient that side's; one with neither is pinned, as zero lies between its
// one-sided derivatives. Returns whether the box changed.
bool Run::settle_pieces() {
  if (!pieces_) return false;
  std::vector<std::size_t> pressed;
  bool changed = false;
  for (const std::size_t i : kinked_) {
    if (held_[i]) continue;
    const double k = kink_of_[i];
    if (!(bounds_[i].first < k && k < bounds_[i].second)) continue;
    if (x_[i] != k) {
      side_[i] = x_[i] > k ? 1 : -1;
      continue;
    }
    const bool left = side_[i] < 0;
    if (left ? !(g_[i] < 0.0) : !(g_[i] > 0.0)) {
      changed = changed || side_[i] == 0;
      if (side_[i] == 0) side_[i] = 1;
      continue;
    }
    pressed.push_back(i);
  }
  if (!pressed.empty()) {
    probe_.assign(x_.begin(), x_.end());
    for (const std::size_t i : pressed) probe_[i] = side_[i] < 0 ? kink_of_[i] : just_below(kink_of_[i]);
    const bool ok = sided_.inner().gradient(probe_, probe_g_).has_value();
    for (const std::size_t i : pressed) {
      const double other = ok ? probe_g_[i] : 0.0;
      const bool left = side_[i] < 0;
      if (left ? other < 0.0 : other > 0.0) {
        side_[i] = static_cast<signed char>(left ? 1 : -1);
        g_[i] = other;
      } else {
        held_[i] = 1;
        ++hold_count_[i];
      }
    }
    changed = true;
  }
  if (changed) {
    rebuild_box();
    refresh_projection();
  }
  return changed;
}

// Releases allowed to one pinned parameter.
constexpr int kMaxReleases = 8;

// The pinned kinked parameters checked at a point the termination tests
// take for a minimum: each one's entry of the projected gradient becomes the
// element of least magnitude of [d-, d+] (its one-sided derivatives: the
// gradient's at the kink, and one gradient with all of them just below their
// kinks), zero where d- <= 0 <= d+. Where the gradient so projected is not
// below the tolerance, the parameters whose entry is not zero are released
// into the side along which the cost falls; one that has used up its
// releases with an entry of the tolerance or more leaves the point no
// minimum (pinned_stuck_). Returns whether all stay pinned.
bool Run::verify_pinned() {
  std::vector<std::size_t> pinned;
  for (const std::size_t i : kinked_) {
    if (held_[i] && x_[i] == kink_of_[i]) pinned.push_back(i);
  }
  if (pinned.empty()) return true;
  probe_.assign(x_.begin(), x_.end());
  for (const std::size_t i : pinned) probe_[i] = just_below(kink_of_[i]);
  if (!sided_.inner().gradient(probe_, probe_g_)) return true;
  for (const std::size_t i : pinned) {
    const double left = probe_g_[i];
    const double right = g_[i];
    pg_[i] = left > 0.0 && !(right < -left) ? left : (right < 0.0 ? right : 0.0);
  }
  if (gradient_size() < s_.grad_tol) return true;
  const bool spread = s_.spread_gradient_test && !sigma_.empty();
  bool released = false;
  for (const std::size_t i : pinned) {
    if (pg_[i] == 0.0) continue;
    if (releases_[i] >= kMaxReleases) {
      pinned_stuck_ = pinned_stuck_ || !(std::fabs(pg_[i] * (spread ? spread_of(i) : 1.0)) < s_.grad_tol);
      continue;
    }
    ++releases_[i];
    held_[i] = 0;
    side_[i] = pg_[i] < 0.0 ? 1 : -1;
    if (pg_[i] > 0.0) g_[i] = pg_[i];
    released = true;
  }
  if (!released) return true;
  restart_after_hold();
  return false;
}

// Turns the run to kinks as faces: every kinked parameter off its kink is
// kept to its side, and one on it is settled (settle_pieces). Once per run;
// returns whether it turned.
bool Run::enter_pieces() {
  if (pieces_ || !declared_ || kinked_.empty()) return false;
  pieces_ = true;
  side_.assign(n_, 0);
  releases_.assign(n_, 0);
  for (const std::size_t i : kinked_) side_[i] = x_[i] > kink_of_[i] ? 1 : (x_[i] < kink_of_[i] ? -1 : 0);
  settle_pieces();
  restart_after_hold();
  return true;
}

std::expected<void, std::string> Run::evaluate_start() {
  auto f0 = problem_.cost(x_);
  if (!f0) return std::unexpected(std::move(f0.error()));
  if (auto r = problem_.gradient(x_, g_); !r) return std::unexpected(std::move(r.error()));
  f_ = *f0;
  refresh_projection();
  out_.best_param = x_;
  out_.best_cost = f_;
  if (s_.hold_kinks_at_start && declared_) {
    for (const std::size_t i : kinked_) {
      if (x_[i] != kink_of_[i]) continue;
      held_[i] = 1;
      ++hold_count_[i];
    }
    restart_after_hold();
  }
  // The first step along the projected gradient has unit length.
  const double pg0 = norm(pg_);
  model_.set_theta(pg0 > 0.0 && std::isfinite(pg0) ? pg0 : 1.0);
  return {};
}

std::expected<LbfgsOutcome, std::string> Run::run() {
  if (auto ok = evaluate_start(); !ok) return std::unexpected(ok.error());
  const double target_cost = -std::numeric_limits<double>::infinity();
  bool scaled = false;  // the variables are scaled after the first iterations
  std::vector<double> d(n_);
  std::vector<double> step_s(n_), step_y(n_);

  while (true) {
    // ---- Termination, in the fixed order ----
    const double pg_norm = norm(pg_);
    if (gradient_size() < s_.grad_tol) {
      if (!stops_at_minimum()) continue;
      break;
    }
    if (std::fabs(f_ - prev_cost_) < s_.cost_tol) {
      // A small cost change is trusted only when the gradient left is small
      // too: neither the quasi-Newton model nor a diagonal Newton step may
      // promise a decrease above the cost tolerance.
      const double predicted = plan();
      double diagonal = diagonal_decrease();
      double accept = kAcceptFraction * s_.cost_tol;
      if (s_.spread_gradient_test && !sigma_.empty()) {
        // With the gradient measured in spreads, no looser than the gradient
        // test: a likelihood of few events changes by less than the cost
        // tolerance over its whole spread.
        const double size = gradient_size();
        diagonal = std::max(diagonal, 0.5 * size * size);
        accept = std::min(accept, 0.5 * s_.grad_tol * s_.grad_tol);
      }
      if (predicted >= 0.0 && predicted <= accept && diagonal <= accept) {
        if (!stops_at_minimum()) continue;
        break;
      }
      if (restart_pending_) {
        // After a restart the memory needs a few iterations to rebuild;
        // only then is the progress made since the restart judged. A run
        // that made none is stuck: at a kink, or for good.
        if (out_.iterations - restart_iteration_ >= kRestartWindow) {
          if (restart_cost_ - f_ < s_.cost_tol) {
            // A whole window without progress, and what is still promised
            // lies below a tenth of the cost tolerance: the point is a
            // minimum to that tolerance, judged like any other.
            const double settled = kSettledFraction * s_.cost_tol;
            if (predicted >= 0.0 && predicted <= settled && diagonal <= settled) {
              if (!stops_at_minimum()) continue;
              break;
            }
            if (probe_kinks()) continue;
            if (enter_pieces()) continue;
            if (take_newton_step(true)) continue;
            if (newton_settled_ && diagonal_decrease() <= settled) {
              if (!stops_at_minimum()) continue;
              break;
            }
            stall(
                "the cost change stayed below its tolerance after a restart from the projected "
                "steepest-descent direction");
            break;
          }
          restart_pending_ = false;
        }
      }
      if (!restart_pending_) {
        model_.reset();
        target_valid_ = false;
        restart_pending_ = true;
        restart_cost_ = f_;
        restart_iteration_ = out_.iterations;
      }
    }
    if (out_.iterations >= s_.max_iter) {
      // Crawling along a narrow valley: Newton steps may still end it.
      if (newton_moves()) continue;
      out_.termination = LbfgsTermination::MaxItersReached;
      break;
    }
    if (out_.best_cost <= target_cost) {
      out_.termination = LbfgsTermination::TargetCostReached;
      break;
    }

    // A run still going after many iterations may be crawling along a
    // narrow valley (see newton_moves), where a Newton step goes further
    // than hundreds of quasi-Newton ones.
    if (out_.iterations > 0 && out_.iterations % kNewtonEvery == 0 && newton_moves()) continue;

    // ---- Step ----
    if (!scaled && (s_.scale_from_start || out_.iterations >= kUnscaledIterations)) {
      scaled = true;
      measure_scales();
      if (!sigma_.empty()) {
        model_.set_scaling(sigma_);
        target_valid_ = false;
      }
    }
    if (!target_valid_) plan();
    target_valid_ = false;
    double gd = 0.0;
    bool moves = false;
    for (std::size_t i = 0; i < n_; ++i) {
      d[i] = target_[i] - x_[i];
      gd += g_[i] * d[i];
      moves = moves || d[i] != 0.0;
    }
    if (!moves) {
      if (pg_norm == 0.0) {
        // An exact stationary point (reached only with a zero gradient tolerance).
        out_.termination = LbfgsTermination::SolverConverged;
        break;
      }
      if (model_.size() > 0) {
        model_.reset();
        continue;
      }
      stall("no feasible descent direction");
      break;
    }
    if (!(gd < 0.0) && model_.size() > 0) {
      // Lost positive definiteness through rounding: start again from steepest descent.
      model_.reset();
      continue;
    }

    const std::span<const BoxBound> box =
        pieces_ ? std::span<const BoxBound>(hold_box_)
                : (bounded_ ? std::span<const BoxBound>(bounds_) : std::span<const BoxBound>());
    SearchLine line{x_, d, box, target_, largest_feasible_step(x_, d, box)};
    // The box end of the segment lies at or beyond the model target (t = 1)
    // up to rounding.
    if (line.step_max < 1.0) line.step_max = 1.0;
    auto found = more_thuente_search(problem_, line, f_, g_, 1.0, s_, search_);
    if (!found) return std::unexpected(std::move(found.error()));
    LineSearchPoint* ls = *found;
    if (ls->status == LineSearchStatus::NoDecrease) {
      if (model_.size() > 0) {
        model_.reset();
        continue;
      }
      if (probe_kinks()) continue;
      // Nothing lower along steepest descent: the cost may no longer
      // resolve what is left (a likelihood of millions of events, its terms
      // of 1e9 cancelling to a sum of 1e5), or the point may lie in a narrow
      // valley of strongly correlated parameters, across which steepest
      // descent finds less than the cost resolves while far more is left
      // along it. A Newton step from a few Hessian products tells them
      // apart: one that lowers the cost is taken, and the run goes on; where
      // it and the diagonal Newton step both promise less than a tenth of
      // the cost tolerance, the point is a minimum to the tolerance, judged
      // like any other.
      if (take_newton_step()) continue;
      if (newton_settled_ && diagonal_decrease() <= kSettledFraction * s_.cost_tol) {
        if (!stops_at_minimum()) continue;
        break;
      }
      if (enter_pieces()) continue;
      stall("the line search found no lower cost along the projected steepest-descent direction");
      break;
    }

    for (std::size_t i = 0; i < n_; ++i) {
      step_s[i] = ls->x[i] - x_[i];
      step_y[i] = ls->g[i] - g_[i];
    }
    const bool crossed = crosses_kink(ls->x);
    model_.add(step_s, step_y, dot(g_, step_s));
    prev_cost_ = f_;
    x_.swap(ls->x);
    g_.swap(ls->g);
    f_ = ls->f;
    refresh_projection();
    settle_pieces();
    ++out_.iterations;
    if (f_ < out_.best_cost) {
      out_.best_cost = f_;
      out_.best_param = x_;
    }
    crossing_steps_ = crossed ? crossing_steps_ + 1 : 0;
    if (scaled && crossing_steps_ >= kCrossingSteps) enter_pieces();
  }
  out_.gradient = std::move(pg_);
  return std::move(out_);
}

}  // namespace

std::expected<void, std::string> check_lbfgs_settings(const LbfgsSettings& s) {
  // A NaN tolerance is accepted: its tests never hold.
  if (s.grad_tol < 0.0) return std::unexpected(std::string("L-BFGS: gradient tolerance must be >= 0"));
  if (s.cost_tol < 0.0) return std::unexpected(std::string("L-BFGS: cost tolerance must be >= 0"));
  return {};
}

void project_gradient(std::span<const double> x, std::span<const BoxBound> bounds, std::span<double> g) {
  const std::size_t n = std::min({x.size(), bounds.size(), g.size()});
  // On a bound within 1e-12, or within the rounding of a bound far from 1
  // (a scaled variable mapped back may land an ulp or two short of it), the
  // lower and the upper alike.
  auto near = [](double room, double bound) {
    return std::isfinite(bound) && room <= 1e-12 * std::max(1.0, std::fabs(bound));
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (g[i] > 0.0 && near(x[i] - bounds[i].first, bounds[i].first)) g[i] = 0.0;
    if (g[i] < 0.0 && near(bounds[i].second - x[i], bounds[i].second)) g[i] = 0.0;
  }
}

std::expected<LbfgsOutcome, std::string> run_lbfgs(LbfgsProblem& problem, std::span<const double> x0,
                                                   std::span<const BoxBound> bounds, const LbfgsSettings& s) {
  if (auto ok = check_lbfgs_settings(s); !ok) return std::unexpected(ok.error());
  Run run(problem, x0, bounds, s);
  return run.run();
}

}  // namespace qx::inference::detail
