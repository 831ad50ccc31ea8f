// The frame the unbinned specification commands share, through the program:
// the order of the checks and their messages (a table), that nothing is
// written before the result, the metrics document and its optimizer record,
// and the bundle (which needs a JSON specification and fails after the
// result and metrics are written).
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

class UnbinnedFrame : public UnbinnedDir {
 protected:
  void SetUp() override {
    // The base must run first: it sets and creates the directory that the write_spec calls below
    // write into.
    UnbinnedDir::SetUp();
    spec_ = write_spec("spec.json", gauss_exp_spec("events.parquet"));
    no_poi_ = write_spec("no_poi.json", gauss_exp_spec("events.parquet", false));
    // This spec has two faults, a data file that is never written and an unknown POI. An error
    // about the POI therefore shows that the name is checked before the data is opened.
    nlohmann::json bad_poi = gauss_exp_spec("missing.parquet");
    bad_poi["model"]["poi"] = "zz";
    bad_poi_ = write_spec("bad_poi.json", bad_poi);
    // Here the missing POI competes with the missing data in the same way, for commands that
    // cannot run without a POI.
    no_poi_no_data_ = write_spec("no_poi_no_data.json", gauss_exp_spec("missing.parquet", false));
  }
  // These hold the paths of the written files, not their contents, ready to be put in place of the
  // placeholders in the failure table.
  std::string spec_, no_poi_, bad_poi_, no_poi_no_data_;
};

// One row of the failure table: a command line and the one error it must give. The thread, result
// and metrics options are left out because the loop appends them to each row.
struct FailCase {
  std::vector<std::string> args;  // "{spec}", "{no_poi}", "{bad_poi}", "{no_poi_no_data}" are replaced
  std::string message;            // the whole first line after "Error: "
};

TEST_F(UnbinnedFrame, ChecksFailInOrderWithTheirMessagesAndWriteNothing) {
  // Many rows carry a second fault so that the message tells which check runs first. The file
  // nowhere.json is never written, so a message about an option shows that the option is checked
  // before the spec is read. Likewise {bad_poi} with a tolerance of 0 must report the POI, which
  // places that check ahead of the tolerance. When adding a row, keep the faults to those whose
  // order it is meant to pin.
  const std::vector<FailCase> cases = {
      {{"unbinned-fit", "--config", "{spec}", "--opt-max-iter", "0"}, "--opt-max-iter must be > 0"},
      {{"unbinned-fit", "--config", "{spec}", "--opt-tol", "0"}, "--opt-tol must be finite and > 0"},
      {{"unbinned-fit", "--config", "{spec}", "--opt-tol=-1"}, "--opt-tol must be finite and > 0"},
      {{"unbinned-fit", "--config", "{spec}", "--opt-tol", "nan"}, "--opt-tol must be finite and > 0"},
      {{"unbinned-fit", "--config", "{spec}", "--opt-tol", "inf"}, "--opt-tol must be finite and > 0"},
      // The POI name is checked before the data is read; so is --opt-tol after it.
      {{"unbinned-fit", "--config", "{bad_poi}", "--opt-tol", "0"}, "unknown POI parameter name: 'zz'"},
      {{"unbinned-fit", "--config", "nowhere.json", "--gpu", "metal"},
       "--gpu metal requires building with --features metal"},
      {{"unbinned-fit", "--config", "nowhere.json", "--gpu", "auto"},
       "unknown --gpu device: auto. Use 'cuda' or 'metal'"},
      {{"unbinned-scan", "--config", "nowhere.json", "--start", "0", "--stop", "1", "--points", "1"},
       "points must be >= 2"},
      {{"unbinned-scan", "--config", "nowhere.json", "--start", "1", "--stop", "1", "--points", "5"},
       "--start and --stop are both 1: the scan would repeat one point; give two different ends"},
      {{"unbinned-scan", "--config", "{no_poi}", "--start", "0", "--stop", "1", "--points", "2"},
       "Validation error: No POI defined"},
      {{"unbinned-hypotest", "--config", "{no_poi_no_data}", "--mu", "1"},
       "unbinned-hypotest requires model.poi in the spec"},
      {{"unbinned-hypotest", "--config", "nowhere.json", "--mu", "1", "--gpu", "CUDA"},
       "unknown --gpu device: CUDA. Use 'cuda' or 'metal'"},
      {{"unbinned-ranking", "--config", "{no_poi}"}, "unbinned-ranking requires model.poi in the spec"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--n-toys", "0"}, "n_toys must be > 0"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--n-toys", "3", "--shard", "3/4"},
       "shard 3/4: zero toys (n_toys=3 < shard_total=4)"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--gpu-sample-toys"},
       "--gpu-sample-toys requires --gpu cuda|metal"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--gpu-native"}, "--gpu-native requires --gpu cuda"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--gpu", "auto", "--gpu-devices", "0"},
       "--gpu auto must not be combined with --gpu-devices/--gpu-shards/--gpu-sample-toys/--gpu-native; use --gpu "
       "cuda|metal for explicit control"},
      {{"unbinned-fit-toys", "--config", "nowhere.json", "--gpu", "metal"},
       "--gpu metal requires building with --features metal"},
      {{"unbinned-fit-toys", "--config", "{no_poi}"}, "unbinned-fit-toys requires model.poi in the spec"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--gpu-devices", "0"}, "--gpu-devices requires --gpu cuda"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--gpu-shards", "2"}, "--gpu-shards currently requires --gpu cuda"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--set", "zz=1"}, "unknown parameter name in --set: 'zz'"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--set", "mu=7"},
       "parameter 'mu' override 7 is outside bounds (0.0, 5.0)"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--max-abs-poi-pull-mean=-1"},
       "--max-abs-poi-pull-mean must be finite and >= 0, got -1"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--poi-pull-std-range", "2", "1"},
       "--poi-pull-std-range expects finite LOW,HIGH with 0 <= LOW <= HIGH, got [2, 1]"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--summary-ci-method", "bca", "--summary-ci-level", "1"},
       "--summary-ci-level must be finite and in (0,1), got 1"},
      {{"unbinned-fit-toys", "--config", "{spec}", "--summary-ci-method", "percentile", "--summary-ci-bootstrap", "1"},
       "--summary-ci-bootstrap must be >= 2 when --summary-ci-method is set, got 1"},
      {{"unbinned-hypotest-toys", "--config", "nowhere.json", "--mu", "1", "--n-toys", "0"}, "n_toys must be > 0"},
      {{"unbinned-hypotest-toys", "--config", "nowhere.json", "--mu", "1", "--gpu", "auto", "--gpu-shards", "2"},
       "--gpu auto must not be combined with --gpu-devices/--gpu-shards/--gpu-sample-toys; use --gpu cuda|metal for "
       "explicit control"},
      {{"unbinned-hypotest-toys", "--config", "nowhere.json", "--mu", "1", "--gpu", "vulkan"},
       "unknown --gpu device: vulkan. Use 'cuda', 'metal', or 'auto'"},
      {{"unbinned-hypotest-toys", "--config", "{spec}", "--mu", "1", "--gpu-devices", "0"},
       "--gpu-devices requires --gpu cuda"},
      {{"unbinned-hypotest-toys", "--config", "{no_poi}", "--mu", "1"},
       "unbinned-hypotest-toys requires model.poi in the spec"},
  };
  // The table uses placeholders because the real paths contain the process id and the test name.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"{spec}", spec_}, {"{no_poi}", no_poi_}, {"{bad_poi}", bad_poi_}, {"{no_poi_no_data}", no_poi_no_data_}};
  for (const FailCase& c : cases) {
    std::vector<std::string> args = c.args;
    std::string label;
    for (auto& a : args) {
      for (const auto& [key, value] : names) {
        // Only an argument that equals a placeholder as a whole is replaced; one embedded in a
        // longer argument, as in --config={spec}, would reach the program unchanged.
        if (a == key) a = value;
      }
      // The label is built after the replacement, so a failure prints the arguments of its row
      // with the real paths.
      label += a + " ";
    }
    const std::string out = path("out.json");
    // Both output files are requested in each case, so their absence afterwards means that the
    // program stopped before writing, not that nobody asked for them.
    args.insert(args.end(), {"--threads", "1", "-o", out, "--json-metrics", path("metrics.json")});
    const auto r = run_tarvelin(args);
    // EXPECT lets the loop go on to the next row after a failure. The output names are reused, so
    // a file written by one row also fails the rows after it; look at the first failure.
    EXPECT_EQ(r.exit_code, 1) << label << r.err;
    // The whole first line must match, so a warning printed ahead of the error fails too, while
    // later lines are free. If there is no newline, find returns npos and substr takes the full
    // text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.message) << label;
    EXPECT_FALSE(fs::exists(out)) << label;
    EXPECT_FALSE(fs::exists(path("metrics.json"))) << label;
  }
}

TEST_F(UnbinnedFrame, MetricsFollowTheResultAndRecordTheSettings) {
  const std::string result_path = path("result.json");
  // With "-" the metrics go to standard output while the result goes to a file. The parse of r.out
  // below accepts nothing but one JSON document, so any progress text printed there would fail the
  // test.
  auto r = run_tarvelin(
      {"unbinned-fit", "--config", spec_, "-o", result_path, "--json-metrics", "-", "--threads", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto result = nlohmann::json::parse(slurp(result_path));
  const auto metrics = nlohmann::json::parse(r.out);
  EXPECT_TRUE(result.contains("bestfit"));
  EXPECT_EQ(metrics["schema_version"], "tarvelin_metrics_v0");
  EXPECT_EQ(metrics["command"], "unbinned_fit");
  // The thread count is recorded as given: 0 stays 0 and is not replaced by the number of threads
  // used.
  EXPECT_EQ(metrics["threads"], 0);
  const auto& m = metrics["metrics"];
  // The comparison covers the whole object, so it pins the default settings and also fails when a
  // key is added or dropped.
  EXPECT_EQ(m["optimizer"], nlohmann::json({{"m", 0}, {"max_iter", 1000}, {"smooth_bounds", false}, {"tol", 1e-6}}));
  EXPECT_EQ(m["poi_index"], 0);
  // Exact equality is intended: the metrics must repeat the numbers of the result, with no
  // rounding of their own. Entry 0 is mu, the POI.
  EXPECT_EQ(m["poi_hat"], result["bestfit"][0]);
  EXPECT_EQ(m["poi_sigma"], result["uncertainties"][0]);

  // No POI: the fit still runs, with the POI entries null; a subnormal
  // tolerance is accepted.
  r = run_tarvelin({"unbinned-fit", "--config", no_poi_, "--opt-tol", "1e-320", "--opt-max-iter", "50",
                    "--json-metrics", path("m.json"), "-o", path("fit.json"), "--threads", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read("fit.json")["poi_index"].is_null());
  // This has to be a copy, since read returns a temporary and a reference into it would dangle
  // after this line.
  const auto nm = read("m.json")["metrics"];
  for (const char* key : {"poi_index", "poi_hat", "poi_sigma"}) EXPECT_TRUE(nm[key].is_null()) << key;
  EXPECT_EQ(nm["optimizer"]["max_iter"], 50);
  // The value 1e-320 lies below the smallest normal double, about 2.2e-308. Had it been flushed to
  // 0 on the way in, the check for a tolerance above 0 would have refused it; equality here shows
  // that it also survives being written out.
  EXPECT_EQ(nm["optimizer"]["tol"].get<double>(), 1e-320);
  EXPECT_EQ(read("m.json")["threads"], 1);
}

TEST_F(UnbinnedFrame, BundleStoresTheJsonSpecificationAndRefusesYaml) {
  // The --bundle option stands before the command name, unlike the options of the command itself.
  auto r = run_tarvelin({"--bundle", path("bundle"), "unbinned-hypotest", "--config", spec_, "--mu", "1", "--threads",
                         "1", "-o", path("h.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The specification is compared byte for byte and is stored under a fixed name, whatever the
  // original was called. The result on the next line is compared as parsed JSON, so its formatting
  // may differ.
  EXPECT_EQ(slurp(path("bundle/inputs/input.json")), slurp(spec_));
  EXPECT_EQ(load_json(dir_ / "bundle/outputs/result.json"), read("h.json"));
  const auto meta = load_json(dir_ / "bundle/meta.json");
  EXPECT_EQ(meta["command"], "unbinned_hypotest");
  // The recorded arguments include the device, "cpu", although no --gpu was given, and omit the
  // output path. The comparison is of the whole object, so a newly recorded argument must be added
  // here.
  EXPECT_EQ(meta["args"], nlohmann::json({{"gpu", "cpu"}, {"mu", 1.0}, {"threads", 1}}));

  // JSON text behind a YAML comment reads as the same specification, but the
  // bundle needs JSON: refused before the fit, so neither the result nor the
  // metrics are written.
  const std::string yaml = write("spec.yaml", "# the model\n" + gauss_exp_spec("events.parquet").dump(1));
  // The bundle, result and metrics names are all new in this test, so the checks below that they
  // do not exist cannot be upset by files of the first run.
  r = run_tarvelin({"--bundle", path("bundle2"), "unbinned-fit", "--config", yaml, "--threads", "1", "-o",
                    path("fit.json"), "--json-metrics", path("m.json")});
  EXPECT_EQ(r.exit_code, 1);
  // The message is searched for rather than compared whole, because the text after the final colon
  // is not pinned here.
  EXPECT_NE(r.err.find("Error: --bundle requires a JSON unbinned spec (got non-JSON at " + yaml + "): "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("fit.json")));
  EXPECT_FALSE(fs::exists(path("m.json")));
  // The refusal must also come before the bundle directory is created, so no partial bundle is
  // left behind.
  EXPECT_FALSE(fs::exists(path("bundle2")));
}

}  // namespace
}  // namespace qx::cli::testing
