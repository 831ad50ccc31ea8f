// convert end to end on the public HZZ sample
// (tests/reference/root-files/uproot-HZZ.root): the written columns
// against the independent jsroot dump of the same tree
// (root-files/expected/uproot-HZZ.root.json: first and last values, sums,
// counts, extremes), the schema metadata to the byte, selection, truncation
// and weights, the summary line, and the failures.
#include <cstdio>
#include <limits>
#include <map>

#include "arrow/parquet_reader.hpp"
#include "unbinned_fixture.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(TARVELIN_REFERENCE_DIR) / "root-files";

// Builds the line expected at the end of a successful run. The size comes from the file on disk,
// so call this only after the conversion has written it, as fs::file_size throws if the file is
// absent. A KB is 1024 bytes with one decimal: 2560 bytes give "2.5 KB". Weights are not part of
// the observable count, and the word stays "observables" even for one.
std::string summary_line(std::uint64_t events, std::size_t observables, bool weights, const std::string& out) {
  char kb[32];
  std::snprintf(kb, sizeof kb, "%.1f", static_cast<double>(fs::file_size(out)) / 1024.0);
  return "Converted " + std::to_string(events) + " events (" + std::to_string(observables) + " observables" +
         (weights ? " + weights" : "") + ") \u2192 " + out + " (" + kb + " KB)\n";
}

// Ties the sample to its reference dump: SetUp loads both, convert() runs the program on the
// sample, and the tests compare the written Parquet with branches_.
class Convert : public UnbinnedDir {
 protected:
  void SetUp() override {
    // FAIL() returns from SetUp at once, and GoogleTest then skips the test body, so no test runs
    // with hzz_ or branches_ unset.
    if (!fs::exists(kRoot / "uproot-HZZ.root")) FAIL() << "reference file absent: " << kRoot;
    UnbinnedDir::SetUp();
    hzz_ = (kRoot / "uproot-HZZ.root").string();
    const nlohmann::json dump = load_json(kRoot / "expected/uproot-HZZ.root.json");
    for (const auto& b : dump["trees"][0]["branches"]) {
      // Each entry is copied, since the parsed dump goes out of scope at the end of SetUp.
      branches_[b["name"].get<std::string>()] = b;
    }
  }
  // Runs with the input, tree and output already set and appends the caller's options. No log
  // level is given, so callers can compare the whole of stderr.
  RunResult convert(std::vector<std::string> extra, const std::string& out = "out.parquet") {
    std::vector<std::string> args{"convert", "-i", hzz_, "--tree", "events", "-o", path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tarvelin(args);
  }
  std::string hzz_;
  // Reference values keyed by branch name in the tree, not by the column name given in
  // --observable.
  std::map<std::string, nlohmann::json> branches_;
};

TEST_F(Convert, ColumnsMatchTheJsrootDumpAndMetadataIsExact) {
  const auto r = convert({"--observable", "MET_px:-300:400", "--observable", "met_y:MET_py:-300:300", "--observable",
                          "njet:NJet:0:10", "--weight", "EventWeight"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = path("out.parquet");
  // Equality on all of stderr: one extra log line at the default level would fail here.
  EXPECT_EQ(r.err, summary_line(2421, 3, true, out));

  auto batches = arrow::read_parquet_batches(out);
  ASSERT_TRUE(batches);
  ASSERT_FALSE(batches->empty());
  const auto& meta = (*batches)[0].schema().metadata();
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(*meta.find("tarvelin.schema_version"), "tarvelin_unbinned_events_v1");
  // Compared as text, not as parsed JSON, so the key order, the lack of spaces and the ".0" on
  // whole bounds are all fixed.
  EXPECT_EQ(*meta.find("tarvelin.observables"),
            R"([{"name":"MET_px","bounds":[-300.0,400.0]},{"name":"met_y","bounds":[-300.0,300.0]},)"
            R"({"name":"njet","bounds":[0.0,10.0]}])");
  // Columns follow the order of the --observable options under their new names, with the weights
  // last as "_weight", whatever the branch was called.
  std::vector<std::string> names;
  for (const auto& f : (*batches)[0].schema().fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"MET_px", "met_y", "njet", "_weight"}));

  auto store = unbinned::read_events_parquet(out, std::nullopt);
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_EQ(store->n_events(), 2421u);
  // Column name first, then the branch it was read from; the last two differ because they were
  // renamed by the name:expr:low:high form.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"MET_px", "MET_px"}, {"met_y", "MET_py"}, {"njet", "NJet"}};
  for (const auto& [column, branch] : columns) {
    SCOPED_TRACE(column);
    const auto values = *store->column(column);
    const auto& want = branches_.at(branch);
    // Reading values[0] relies on the event count asserted above.
    double sum = 0.0, lo = values[0], hi = values[0];
    for (double v : values) {
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(values[i], want["first"][i].get<double>()) << i;
    EXPECT_EQ(values.back(), want["last"].get<double>());
    EXPECT_EQ(lo, want["min"].get<double>());
    EXPECT_EQ(hi, want["max"].get<double>());
    // Single values must match exactly, but a sum depends on rounding, so it gets a relative 1e-9,
    // which becomes absolute when the sum is below 1 in size.
    EXPECT_NEAR(sum, want["sum"].get<double>(), 1e-9 * std::max(1.0, std::fabs(want["sum"].get<double>())));
  }
  const auto w = *store->weights();
  double wsum = 0.0;
  for (double v : w) wsum += v;
  EXPECT_EQ(w[0], branches_.at("EventWeight")["first"][0].get<double>());
  EXPECT_NEAR(wsum, branches_.at("EventWeight")["sum"].get<double>(), 1e-12);
}

TEST_F(Convert, SelectionTruncationAndOpenBounds) {
  // Entries 1, 3 and 4 are the first with a jet.
  auto r = run_tarvelin({"--log-level", "info", "convert", "-i", hzz_, "--tree", "events", "-o", path("sel.parquet"),
                         "--observable", "x:MET_px:-inf:inf", "--selection", "NJet >= 1", "--max-events", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // At info level the log shares stderr with the summary, so the messages are searched for and the
  // summary need only come last.
  EXPECT_NE(r.err.find("opening ROOT file: " + hzz_), std::string::npos);
  EXPECT_NE(r.err.find("reading TTree 'events' with 1 observables"), std::string::npos);
  EXPECT_NE(r.err.find("truncating to 3 events (--max-events)"), std::string::npos);
  EXPECT_NE(r.err.find("writing Parquet to " + path("sel.parquet")), std::string::npos);
  EXPECT_TRUE(r.err.ends_with(summary_line(3, 1, false, path("sel.parquet"))));
  const std::vector<unbinned::ObservableSpec> open{unbinned::ObservableSpec::make(
      "x", -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity())};
  auto store = unbinned::read_events_parquet(path("sel.parquet"), open);
  ASSERT_TRUE(store) << store.error().to_string();
  const auto& first = branches_.at("MET_px")["first"];
  // Shows that the selection runs before the truncation: cutting to three first would leave
  // entries 0, 1 and 2, of which only entry 1 has a jet.
  EXPECT_EQ(std::vector<double>(store->column("x")->begin(), store->column("x")->end()),
            (std::vector<double>{first[1].get<double>(), first[3].get<double>(), first[4].get<double>()}));
  // Without --weight the store reports no weights at all, rather than a column of ones.
  EXPECT_FALSE(store->weights());
  auto batches = arrow::read_parquet_batches(path("sel.parquet"));
  // JSON has no infinity, so open bounds are stored as null.
  EXPECT_EQ(*(*batches)[0].schema().metadata().find("tarvelin.observables"), R"([{"name":"x","bounds":[null,null]}])");

  // A limit at or above the count changes nothing and logs nothing; 0 keeps
  // the columns and no rows.
  r = run_tarvelin({"--log-level", "info", "convert", "-i", hzz_, "--tree", "events", "-o", path("all.parquet"),
                    "--observable", "MET_px:-300:400", "--max-events", "2421"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("truncating"), std::string::npos);
  r = convert({"--observable", "MET_px:-300:400", "--max-events", "0"}, "none.parquet");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, summary_line(0, 1, false, path("none.parquet")));
  // The schema is taken from the reader, since a file with no rows may yield no batch to ask.
  auto none = arrow::ParquetReader::open_file(path("none.parquet"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->num_rows(), 0);
  ASSERT_EQ(none->schema()->fields().size(), 1u);
  EXPECT_EQ(none->schema()->fields()[0].name, "MET_px");
  EXPECT_EQ(*none->schema()->metadata().find("tarvelin.observables"), R"([{"name":"MET_px","bounds":[-300.0,400.0]}])");
}

TEST_F(Convert, FailuresNameTheirStepAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string cause;  // a part of the first cause, or empty for none
  };
  // The number of colon-separated fields picks the form. "x:0:10:" has four, so 0 is the
  // expression, 10 the low bound and the empty last field the bad high bound; "x::10" has three,
  // with an empty low bound. Values outside the bounds are an error, not dropped events.
  const std::vector<Case> cases = {
      {{}, "at least one --observable is required (format: name:low:high)", ""},
      {{"--observable", "x:a:b:0:10"},
       "invalid observable spec 'x:a:b:0:10': expected 'name:low:high' or "
       "'name:expr:low:high'",
       ""},
      {{"--observable", "x:10"},
       "invalid observable spec 'x:10': expected 'name:low:high' or 'name:expr:low:high'",
       ""},
      {{"--observable", "x::10"}, "bad low bound in 'x::10'", " "},
      {{"--observable", "x:0:10:"}, "bad high bound in 'x:0:10:'", " "},
      {{"--observable", "MET_px:0:10"}, "failed to read TTree 'events'", "outside bounds"},
      {{"--observable", "z:nope:0:10"}, "failed to read TTree 'events'", "nope"},
      {{"--observable", "MET_px:-300:400", "--weight", "MET_px"}, "failed to read TTree 'events'", "negative"},
      // Read back, such a column would be taken as the weights or the channels.
      {{"--observable", "_weight:MET_px:-300:400"},
       "observable '_weight' has the name of a reserved column of the Parquet event files ('_weight' holds the event "
       "weights, '_channel' the channel of each row); give the observable another name",
       ""},
      {{"--observable", "x:MET_px:-300:400", "--observable", "x:MET_py:-300:400"},
       "observable 'x' is given twice; every --observable needs a name of its own",
       ""},
      {{"--observable", "MET_px:-300:400", "--observable", "_channel:MET_py:-300:400"},
       "observable '_channel' has the name of a reserved column of the Parquet event files ('_weight' holds the "
       "event weights, '_channel' the channel of each row); give the observable another name",
       ""},
  };
  for (const Case& c : cases) {
    const auto r = convert(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.message);
    if (!c.cause.empty()) {
      EXPECT_NE(r.err.find("Caused by:"), std::string::npos) << r.err;
      // The search starts at "Caused by:", which itself holds a space, so a cause of " " asks only
      // that the section be there.
      EXPECT_NE(r.err.find(c.cause, r.err.find("Caused by:")), std::string::npos) << r.err;
    }
    // All cases share one output path, so a file left by one would also fail those after it.
    EXPECT_FALSE(fs::exists(path("out.parquet"))) << c.message;
  }
  // Calls the program directly because convert() always passes the sample as input.
  auto r = run_tarvelin(
      {"convert", "-i", path("missing.root"), "--tree", "events", "-o", path("out.parquet"), "--observable", "x:0:1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: failed to open ROOT file " + path("missing.root"));
  // A missing --tree or a non-numeric --max-events is a command-line error with exit code 2,
  // unlike the failures above, which exit with 1.
  EXPECT_EQ(run_tarvelin({"convert", "-i", hzz_, "-o", path("o.parquet"), "--observable", "x:0:1"}).exit_code, 2);
  EXPECT_EQ(convert({"--observable", "x:0:1", "--max-events", "abc"}).exit_code, 2);
}

}  // namespace
}  // namespace qx::cli::testing
