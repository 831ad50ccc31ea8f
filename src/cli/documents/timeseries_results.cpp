// Writers of the time-series results.
#include "cli/documents/timeseries_results.hpp"

#include <cmath>

#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace {

namespace ts = timeseries;
using core::json::PrettyWriter;
using core::json::write_f64_array_pretty;

// Turns the results of the Kalman, GARCH and stochastic-volatility computations into JSON text.
// Each public function makes its own PrettyWriter, opens one object, writes the members and hands
// over the text with take(), so calls share no state. Calling w.key(name) gives back the writer,
// which goes straight to a helper that writes the value belonging to that key. The members are
// written in sorted key order by hand, so a new one has to be put at its sorted place.
void write_ts_vectors(const ts::VectorSeries& s, PrettyWriter& w) {
  w.begin_array();
  for (std::size_t t = 0; t < s.size(); ++t) write_f64_array_pretty(s[t], w);
  w.end_array();
}

void write_ts_matrix(ts::MatrixView m, PrettyWriter& w) {
  w.begin_array();
  // Storage is row by row: row i starts at offset i * cols, so in a 2 x 3 matrix row 1 is the
  // three values from offset 3. The span views the matrix's own memory and copies nothing.
  for (std::size_t i = 0; i < m.rows; ++i)
    write_f64_array_pretty(std::span<const double>(m.data + i * m.cols, m.cols), w);
  w.end_array();
}

// Gives three levels of arrays: time step, then row, then column.
void write_ts_matrices(const ts::MatrixSeries& s, PrettyWriter& w) {
  w.begin_array();
  for (std::size_t t = 0; t < s.size(); ++t) write_ts_matrix(s[t], w);
  w.end_array();
}

// The members of a smoothing run, inside an open object.
void write_ts_smooth_members(const ts::KalmanFilterResult& f, const ts::KalmanSmootherResult& s, PrettyWriter& w) {
  // The caller opens and closes the object, which lets the same five members serve as a whole
  // document in kalman_smooth_json and as the "smooth" member in kalman_fit_json. The
  // log-likelihood comes from the filter run, which is why both results are needed.
  write_ts_matrices(f.filtered_covs, w.key("filtered_covs"));
  write_ts_vectors(f.filtered_means, w.key("filtered_means"));
  w.key("log_likelihood").value_f64(f.log_likelihood);
  write_ts_matrices(s.smoothed_covs, w.key("smoothed_covs"));
  write_ts_vectors(s.smoothed_means, w.key("smoothed_means"));
}

// Unlike the "_members" helpers this one opens and closes its own object, so it must be called
// right after a key.
void write_ts_optimization(const inference::OptimizationResult& o, PrettyWriter& w) {
  w.begin_object();
  w.key("converged").value_bool(o.converged);
  w.key("fval").value_f64(o.fval);
  w.key("message").value_string(o.message);
  w.key("n_fev").value_u64(o.n_fev);
  w.key("n_gev").value_u64(o.n_gev);
  w.key("n_iter").value_u64(o.n_iter);
  w.end_object();
}

// "obs_hi", "obs_lo", "obs_mean", then the same for the states: the band
// members inside an open object.
void write_ts_band_members(const ts::NormalBands& obs, const ts::NormalBands& state, PrettyWriter& w) {
  // Pointers keep the bands from being copied into the initializer list. Taking "obs" before
  // "state", and hi, lo, mean within each, leaves the six keys sorted.
  for (const auto& [prefix, b] : {std::pair<const char*, const ts::NormalBands*>{"obs", &obs}, {"state", &state}}) {
    const std::string p(prefix);
    write_ts_vectors(b->hi, w.key(p + "_hi"));
    write_ts_vectors(b->lo, w.key(p + "_lo"));
    write_ts_vectors(b->mean, w.key(p + "_mean"));
  }
}

}  // namespace

std::string kalman_filter_json(const ts::KalmanFilterResult& f) {
  PrettyWriter w;
  w.begin_object();
  write_ts_matrices(f.filtered_covs, w.key("filtered_covs"));
  write_ts_vectors(f.filtered_means, w.key("filtered_means"));
  w.key("log_likelihood").value_f64(f.log_likelihood);
  write_ts_matrices(f.predicted_covs, w.key("predicted_covs"));
  write_ts_vectors(f.predicted_means, w.key("predicted_means"));
  w.end_object();
  return w.take();
}

std::string kalman_smooth_json(const ts::KalmanFilterResult& f, const ts::KalmanSmootherResult& s) {
  PrettyWriter w;
  w.begin_object();
  write_ts_smooth_members(f, s, w);
  w.end_object();
  return w.take();
}

// The matrix keys are lower case, which places "f" and "h" after "converged". Upper-case letters
// come before all lower-case ones in byte order, so renaming a key to "F" would also mean moving
// it to the front.
std::string kalman_em_json(const ts::KalmanEmResult& em) {
  PrettyWriter w;
  w.begin_object();
  w.key("converged").value_bool(em.converged);
  write_ts_matrix(em.model.F, w.key("f"));
  write_ts_matrix(em.model.H, w.key("h"));
  write_f64_array_pretty(em.loglik_trace, w.key("loglik_trace"));
  w.key("n_iter").value_u64(em.n_iter);
  write_ts_matrix(em.model.Q, w.key("q"));
  write_ts_matrix(em.model.R, w.key("r"));
  w.end_object();
  return w.take();
}

// The model written here is the one held by the EM result; the "em" member itself carries only the
// run's figures. Unlike kalman_em_json, this document also gives the initial mean and covariance,
// "m0" and "p0".
std::string kalman_fit_json(const ts::KalmanFitOutcome& fit) {
  const ts::KalmanModel& model = fit.em.model;
  PrettyWriter w;
  w.begin_object();
  w.key("em").begin_object();
  w.key("converged").value_bool(fit.em.converged);
  write_f64_array_pretty(fit.em.loglik_trace, w.key("loglik_trace"));
  w.key("n_iter").value_u64(fit.em.n_iter);
  w.end_object();
  w.key("forecast");
  // Both branches write a value, so the key is present whether or not the forecast was run; a key
  // left without a value would break the document.
  if (fit.forecast) {
    w.begin_object();
    write_ts_matrices(fit.forecast->obs_covs, w.key("obs_covs"));
    write_ts_vectors(fit.forecast->obs_means, w.key("obs_means"));
    write_ts_matrices(fit.forecast->state_covs, w.key("state_covs"));
    write_ts_vectors(fit.forecast->state_means, w.key("state_means"));
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("model").begin_object();
  write_ts_matrix(model.F, w.key("f"));
  write_ts_matrix(model.H, w.key("h"));
  write_f64_array_pretty(model.m0, w.key("m0"));
  write_ts_matrix(model.P0, w.key("p0"));
  write_ts_matrix(model.Q, w.key("q"));
  write_ts_matrix(model.R, w.key("r"));
  w.end_object();
  w.key("smooth");
  if (fit.smoother) {
    w.begin_object();
    // The filter has to be set whenever the smoother is: this branch reads both but tests only the
    // smoother.
    write_ts_smooth_members(*fit.filter, *fit.smoother, w);
    w.end_object();
  } else {
    w.value_null();
  }
  w.end_object();
  return w.take();
}

std::string kalman_viz_json(const ts::KalmanBandOutcome& bands, const KalmanVizRecord& r) {
  const std::uint64_t steps = r.ys.size();
  PrettyWriter w;
  w.begin_object();
  w.key("alpha").value_f64(r.alpha);
  w.key("forecast");
  // The two forecast bands go together: the state band decides the branch, and the observation
  // band must then be there too.
  if (bands.forecast_state) {
    w.begin_object();
    write_ts_band_members(*bands.forecast_observation, *bands.forecast_state, w);
    w.key("t").begin_array();
    // Forecast steps carry on the numbering of the observed ones: with 100 observations, which
    // take 0 to 99 in "t_obs", and 3 forecast steps, "t" is 100, 101, 102.
    for (std::uint64_t k = 0; k < r.forecast_steps; ++k) w.value_u64(steps + k);
    w.end_array();
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("level").value_f64(r.level);
  w.key("log_likelihood").value_f64(bands.filter.log_likelihood);
  w.key("obs_labels").value_strings(r.obs_labels);
  w.key("smooth").begin_object();
  write_ts_band_members(bands.observation, bands.state, w);
  w.end_object();
  w.key("state_labels").value_strings(r.state_labels);
  w.key("t_obs").begin_array();
  for (std::uint64_t t = 0; t < steps; ++t) w.value_u64(t);
  w.end_array();
  w.key("ys").begin_array();
  for (const auto& row : r.ys) {
    w.begin_array();
    // A missing observation is written as null in its own place, so each row keeps its columns
    // aligned with the labels.
    for (const auto& v : row) w.value_optional_f64(v);
    w.end_array();
  }
  w.end_array();
  w.key("z").value_f64(r.z);
  w.end_object();
  return w.take();
}

// The intervals' four members fall at different places in the sorted order ("obs_lower" between
// "obs_covs" and "obs_means", for one), hence four separate tests of iv instead of one block.
std::string kalman_forecast_json(const ts::KalmanForecastResult& fc,
                                 const std::optional<ts::KalmanForecastIntervals>& iv) {
  PrettyWriter w;
  w.begin_object();
  if (iv) w.key("alpha").value_f64(iv->alpha);
  write_ts_matrices(fc.obs_covs, w.key("obs_covs"));
  if (iv) write_ts_vectors(iv->obs_lower, w.key("obs_lower"));
  write_ts_vectors(fc.obs_means, w.key("obs_means"));
  if (iv) write_ts_vectors(iv->obs_upper, w.key("obs_upper"));
  write_ts_matrices(fc.state_covs, w.key("state_covs"));
  write_ts_vectors(fc.state_means, w.key("state_means"));
  if (iv) w.key("z").value_f64(iv->z);
  w.end_object();
  return w.take();
}

std::string kalman_simulation_json(const ts::KalmanSimulation& sim) {
  PrettyWriter w;
  w.begin_object();
  write_ts_vectors(sim.xs, w.key("xs"));
  write_ts_vectors(sim.ys, w.key("ys"));
  w.end_object();
  return w.take();
}

std::string garch11_fit_json(const ts::Garch11Fit& fit) {
  PrettyWriter w;
  w.begin_object();
  w.key("conditional_sigma").begin_array();
  // Sigma is the square root of the variance: 0.04 gives 0.2. A zero, negative or NaN variance
  // fails the comparison and gives 0, so the square root never sees a negative number.
  for (double h : fit.conditional_variance) w.value_f64(h > 0.0 ? std::sqrt(h) : 0.0);
  w.end_array();
  write_f64_array_pretty(fit.conditional_variance, w.key("conditional_variance"));
  w.key("log_likelihood").value_f64(fit.log_likelihood);
  write_ts_optimization(fit.optimization, w.key("optimization"));
  w.key("params").begin_object();
  w.key("alpha").value_f64(fit.alpha);
  w.key("beta").value_f64(fit.beta);
  w.key("mu").value_f64(fit.mu);
  w.key("omega").value_f64(fit.omega);
  w.end_object();
  w.end_object();
  return w.take();
}

// The "sigma" in "params" is a single fitted parameter, while "smoothed_sigma" is a series. Both
// are written as the fit holds them; nothing is derived here, unlike the sigma of
// garch11_fit_json.
std::string sv_logchi2_fit_json(const ts::SvLogChi2Fit& fit) {
  PrettyWriter w;
  w.begin_object();
  w.key("log_likelihood").value_f64(fit.log_likelihood);
  write_ts_optimization(fit.optimization, w.key("optimization"));
  w.key("params").begin_object();
  w.key("mu").value_f64(fit.mu);
  w.key("phi").value_f64(fit.phi);
  w.key("sigma").value_f64(fit.sigma);
  w.end_object();
  write_f64_array_pretty(fit.smoothed_h, w.key("smoothed_h"));
  write_f64_array_pretty(fit.smoothed_sigma, w.key("smoothed_sigma"));
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
