// The generated peak-plus-exponential models of the likelihood tests.
#include "model_test_support.hpp"

#include "core/parallel.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"

namespace qx::unbinned::testing {

// Builds the model twice, because the events come from the model itself. A shell with an empty
// store fixes the observable and its range, a toy is generated from it at the initial parameter
// values, and the toy's column then replaces the empty data in the final model. The returned point
// lies slightly off those initial values. The initial yields add up to n_events.
PeakModel peak_model(const std::string& peak, std::uint64_t n_events, bool weighted, bool exponential_first,
                     std::uint64_t seed) {
  const bool cb = peak == "crystal_ball";
  const double low = cb ? 5.1 : 100.0;
  const double high = cb ? 5.4 : 160.0;
  std::vector<UnbinnedParameter> params;
  std::vector<double> point;
  if (cb) {
    params = {param("mu", 5.28, 5.2, 5.35),
              param("sigma", 0.02, 0.005, 0.1),
              param("lambda", -4.0, -10.0, 0.0),
              param("nu_sig", 0.3 * n_events, 0.0, 10.0 * n_events),
              param("nu_bkg", 0.7 * n_events, 0.0, 10.0 * n_events),
              param("alpha", 1.3, 0.5, 5.0),
              param("n", 3.0, 1.5, 20.0)};
    point = {5.281, 0.021, -3.8, 0.31 * n_events, 0.69 * n_events, 1.25, 3.4};
  } else {
    params = {param("mu", 125.0, 110.0, 140.0), param("sigma", 2.5, 0.5, 10.0), param("lambda", -0.03, -0.2, 0.0),
              param("nu_sig", 0.15 * n_events, 0.0, 10.0 * n_events),
              param("nu_bkg", 0.85 * n_events, 0.0, 10.0 * n_events)};
    point = {125.3, 2.4, -0.028, 0.16 * n_events, 0.84 * n_events};
  }
  const std::string obs = cb ? "mb" : "mass";
  // The Crystal Ball's two extra parameters sit at 5 and 6, after the yields, so indices 0 to 4
  // mean the same for both peaks.
  std::vector<std::uint64_t> peak_shape =
      cb ? std::vector<std::uint64_t>{0, 1, 5, 6} : std::vector<std::uint64_t>{0, 1};
  UnbinnedProcess sig = process("sig", make_pdf(peak, obs), peak_shape, YieldExpr::parameter(3));
  UnbinnedProcess bkg = process("bkg", make_pdf("exponential", obs), {2}, YieldExpr::parameter(4));
  UnbinnedChannel channel;
  channel.name = "sr";
  channel.data = shared_store(obs, low, high, {});
  // Only the order of the processes changes; their indices refer to the parameter list and stay as
  // they are.
  if (exponential_first) {
    channel.processes = {bkg, sig};
  } else {
    channel.processes = {sig, bkg};
  }
  auto shell = value_or_throw(UnbinnedModel::create(params, {channel}, 3));
  std::vector<double> gen = shell.parameter_init();
  auto toy = value_or_throw(shell.generate_toy(gen, seed));
  std::vector<double> x(toy.channels()[0].data->column(obs)->begin(), toy.channels()[0].data->column(obs)->end());
  std::optional<std::vector<double>> weights;
  if (weighted) {
    core::rng::ChaCha12 rng(seed ^ 0x5A5A);
    weights.emplace();
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The draw comes before the choice, so an event given zero weight (i = 3, 20, 37 and so on)
      // still uses up a number and the other weights do not depend on which are zeroed.
      const double u = core::rng::uniform_centered01(rng.next_u64());
      weights->push_back(i % 17 == 3 ? 0.0 : 2.0 * u);
    }
  }
  channel.data = shared_store(obs, low, high, std::move(x), std::move(weights));
  return {value_or_throw(UnbinnedModel::create(std::move(params), {channel}, 3)), point};
}

}  // namespace qx::unbinned::testing

namespace {
// Every test of this binary runs with a pool of four workers, whatever the
// machine, so the tests of parallel sums and studies see the same pool.
[[maybe_unused]] const bool kPoolOfFour = (qx::core::configure_thread_pool(4, false), true);
}  // namespace
