// unbinned-fit of the model of the reference folder unbinned-large
// (ev1e6b.json: a peak yield of 1000 mu, mu started at 1, beside a
// background yield started at 7e5 and a width of 0.025) on a million events
// equivalent to that folder's Parquet file (200,000 peak and 800,000
// background events, drawn here as
// tools/reference/unbinned/million_event_fit_reference.py draws them),
// against the script's scipy minimum
// (golden/unbinned/million_event_fit_reference.json); and on the folder's
// own events, the default path against the smooth-bounds path.
// Tolerances: NLL within 1e-6 of scipy's (whose scaled gradient is 3e-5,
// the rounding of an NLL of 1.3e7) and never above it by more; best fit
// within a hundredth of each uncertainty; uncertainties within 1e-4
// relative.
#include "peak_events.hpp"

namespace qx::cli::testing {
namespace {

const nlohmann::json& million_golden() {
  static const nlohmann::json doc = load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                              "tests/cli/golden/unbinned/million_event_fit_reference.json");
  return doc;
}

class MillionEventFit : public UnbinnedDir {};

// Before, the default path crept for 529 iterations (35 s on one core) and
// stopped with "the line search found no lower cost" on the folder's own
// events, where the smooth bounds converged in 30: the yields of 1e6 left
// the search badly scaled. The search now runs in variables scaled by the
// parameters' spreads (33 iterations on the folder's events, 36 on these).
TEST_F(MillionEventFit, DefaultPathConvergesInTensOfIterations) {
  nlohmann::json spec =
      load_json(std::filesystem::path(TARVELIN_REFERENCE_DIR) / "unbinned-large" / "ev1e6b.json");
  const auto& want = million_golden();
  const auto& gen = want["generator"];
  const auto& range = spec["channels"][0]["observables"][0]["bounds"];
  const double lo = range[0], hi = range[1];
  std::vector<double> mass = generator_events(gen, lo, hi);
  ASSERT_EQ(mass.size(), want["n_events"].get<std::size_t>());
  auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("mass", lo, hi)},
                                            {{"mass", std::move(mass)}}, std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(unbinned::write_events_parquet(*store, path("events.parquet")));
  spec["channels"][0]["data"]["file"] = "events.parquet";
  const std::string config = write_spec("ev1e6b.json", spec);

  const auto r = run_tarvelin({"unbinned-fit", "--config", config, "--threads", "1", "-o", path("fit.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("fit.json");
  EXPECT_TRUE(doc["converged"].get<bool>()) << doc["termination_reason"];
  EXPECT_LE(doc["n_iter"].get<int>(), 45);
  const double nll = want["nll"].get<double>();
  EXPECT_LT(doc["nll"].get<double>(), nll + 1e-6);
  EXPECT_NEAR(doc["nll"].get<double>(), nll, 1e-6);
  for (std::size_t i = 0; i < 5; ++i) {
    const double sigma = want["uncertainties"][i].get<double>();
    EXPECT_NEAR(doc["bestfit"][i].get<double>(), want["bestfit"][i].get<double>(), 0.01 * sigma)
        << want["parameter_names"][i];
    EXPECT_NEAR(doc["uncertainties"][i].get<double>(), sigma, 1e-4 * sigma) << want["parameter_names"][i];
  }
}

// The folder's own events, as its README runs them: the default path
// converges in about as many iterations as --opt-smooth-bounds (33 and 30)
// and at a minimum as deep, with the same estimates and uncertainties.
TEST_F(MillionEventFit, FolderEventsDefaultPathMatchesTheSmoothPath) {
  const auto config = std::filesystem::path(TARVELIN_REFERENCE_DIR) / "unbinned-large" / "ev1e6b.json";
  ASSERT_TRUE(std::filesystem::exists(config.parent_path() / "ev1e6b.parquet"));
  const auto fit = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args{"unbinned-fit", "--config", config.string(), "--threads", "1", "-o", path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? read(out) : nlohmann::json::object();
  };
  const auto plain = fit({}, "default.json");
  const auto smooth = fit({"--opt-smooth-bounds"}, "smooth.json");
  ASSERT_TRUE(plain.contains("nll") && smooth.contains("nll"));
  EXPECT_TRUE(plain["converged"].get<bool>()) << plain["termination_reason"];
  EXPECT_TRUE(smooth["converged"].get<bool>()) << smooth["termination_reason"];
  EXPECT_LE(plain["n_iter"].get<int>(), smooth["n_iter"].get<int>() + 10);
  EXPECT_LT(plain["nll"].get<double>(), smooth["nll"].get<double>() + 1e-6);
  for (std::size_t i = 0; i < plain["bestfit"].size(); ++i) {
    const double sigma = smooth["uncertainties"][i].get<double>();
    EXPECT_NEAR(plain["bestfit"][i].get<double>(), smooth["bestfit"][i].get<double>(), 0.01 * sigma) << i;
    EXPECT_NEAR(plain["uncertainties"][i].get<double>(), sigma, 1e-4 * sigma) << i;
  }
}

}  // namespace
}  // namespace qx::cli::testing
