// unbinned-merge-toys on hand-written shard documents: toy order whatever
// the order given, sums and rates, the refusal of shards whose toy ranges
// overlap (two copies of one shard used to double every counter) or leave
// part of the study out, of shards whose counters disagree with their lists,
// the strict "gen" comparison, the refusal of shards of another toy-stream
// version or of another model (shards made by unbinned-fit-toys), of shards
// without a member the merge compares, and the read failures.
#include <cstdio>
#include <functional>

#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// A shard document with one toy per index in [start, start + n).
// The members the merge compares are there (the digest "d1" unless `gen`
// names one).
nlohmann::json shard(std::uint64_t index, std::uint64_t total, std::uint64_t start, std::uint64_t n,
                     nlohmann::json gen = {{"n_toys", 9}, {"seed", 1}, {"stream_version", 2}}) {
  if (!gen.contains("inputs_sha256")) gen["inputs_sha256"] = "d1";
  nlohmann::json poi_hat = nlohmann::json::array(), converged = nlohmann::json::array();
  for (std::uint64_t i = 0; i < n; ++i) {
    poi_hat.push_back(static_cast<double>(start + i) + 0.5);
    converged.push_back(true);
  }
  return {{"gen", gen},
          {"input_schema_version", "tarvelin_unbinned_spec_v0"},
          {"parameter_names", {"mu", "n_b"}},
          {"poi_index", 0},
          {"results",
           {{"n_toys", n},
            {"n_converged", n},
            {"n_nonconverged", 0},
            {"n_validation_error", 0},
            {"n_computation_error", 0},
            {"poi_hat", poi_hat},
            {"poi_sigma", poi_hat},
            {"nll", poi_hat},
            {"converged", converged},
            {"poi_true", 1.0}}},
          {"shard", {{"shard_index", index}, {"shard_total", total}, {"shard_start", start}, {"shard_n_toys", n}}}};
}

class UnbinnedMerge : public UnbinnedDir {
 protected:
  std::string put(const std::string& name, const nlohmann::json& doc) { return write(name, doc.dump()); }
  RunResult merge(const std::vector<std::string>& files) {
    std::vector<std::string> args{"unbinned-merge-toys"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"-o", path("merged.json")});
    return run_tarvelin(args);
  }
};

TEST_F(UnbinnedMerge, ShardsComeBackInToyOrder) {
  const auto a = put("a.json", shard(2, 3, 6, 3));
  const auto b = put("b.json", shard(0, 3, 0, 3));
  const auto c = put("c.json", shard(1, 3, 3, 3));
  const auto r = merge({a, b, c});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = read("merged.json");
  std::vector<double> want;
  for (int i = 0; i < 9; ++i) want.push_back(i + 0.5);
  EXPECT_EQ(doc["results"]["poi_hat"].get<std::vector<double>>(), want);
  EXPECT_EQ(doc["results"]["n_toys"], 9);
  EXPECT_EQ(doc["results"]["overall_convergence"], 1.0);
  EXPECT_EQ(doc["results"]["fittable_convergence"], 1.0);
  EXPECT_EQ(doc["n_shards"], 3);
  EXPECT_TRUE(doc["merged"].get<bool>());
  EXPECT_EQ(doc["shards"][0]["shard"]["shard_index"], 0);
  EXPECT_EQ(doc["shards"][2]["shard"]["shard_index"], 2);
  EXPECT_EQ(doc["gen"], (nlohmann::json{{"inputs_sha256", "d1"}, {"n_toys", 9}, {"seed", 1}, {"stream_version", 2}}));
}

// The generation settings of a study of `n` toys.
nlohmann::json gen_of(std::uint64_t n) { return {{"n_toys", n}, {"seed", 1}, {"stream_version", 2}}; }

TEST_F(UnbinnedMerge, OverlappingShardsAreRefused) {
  const auto s0 = put("s0.json", shard(0, 3, 0, 3));
  const auto copy = put("copy.json", shard(0, 3, 0, 3));
  auto r = merge({s0, copy});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: shard files " + s0 + " and " + copy + " overlap: toys [0..3) and [0..3)");
  EXPECT_FALSE(fs::exists(path("merged.json")));

  // Shards cut from different splits; and an unsharded document covers all
  // of its toys.
  const auto split4 = put("split4.json", shard(1, 4, 2, 3));
  r = merge({s0, split4});
  EXPECT_NE(r.err.find("overlap: toys [0..3) and [2..5)"), std::string::npos) << r.err;
  nlohmann::json whole = shard(0, 1, 0, 9);
  whole["shard"] = nullptr;
  const auto all = put("all.json", whole);
  r = merge({put("s2.json", shard(2, 3, 6, 3)), all});
  EXPECT_NE(r.err.find("overlap: toys [6..9) and [0..9)"), std::string::npos) << r.err;
}

// A merge of some of the shards would report a study of fewer toys than
// the one generated (20 of 30, say) as if it were whole: a gap anywhere in
// [0, gen.n_toys), a study size no shards could fill, and toys beyond the
// study are refused, naming the field, and nothing is written.
TEST_F(UnbinnedMerge, ShardsMustCoverTheWholeStudy) {
  const auto s0 = put("s0.json", shard(0, 3, 0, 3));
  const auto s1 = put("s1.json", shard(1, 3, 3, 3));
  const auto s2 = put("s2.json", shard(2, 3, 6, 3));
  const std::string huge = "1000000000000000000";
  const struct {
    const char* label;
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {"middle missing", {s2, s0}, "the shards leave toys [3..6) of the study's 9 (`gen.n_toys`) out"},
      {"first missing", {s1, s2}, "the shards leave toys [0..3) of the study's 9 (`gen.n_toys`) out"},
      {"last missing", {s0, s1}, "the shards leave toys [6..9) of the study's 9 (`gen.n_toys`) out"},
      {"study of 1e18 toys",
       {put("h0.json", shard(0, 2, 0, 3, gen_of(1000000000000000000))),
        put("h1.json", shard(1, 2, 3, 3, gen_of(1000000000000000000)))},
       "the shards leave toys [6.." + huge + ") of the study's " + huge + " (`gen.n_toys`) out"},
      {"beyond the study",
       {put("b0.json", shard(0, 2, 0, 3, gen_of(5))), put("b1.json", shard(1, 2, 3, 3, gen_of(5)))},
       "shard 1 (" + path("b1.json") + ") holds toys [3..6), beyond the study's 5 (`gen.n_toys`)"},
      {"no study size",
       {put("t0.json", shard(0, 2, 0, 3, {{"seed", 1}, {"stream_version", 2}})),
        put("t1.json", shard(1, 2, 3, 3, {{"seed", 1}, {"stream_version", 2}}))},
       "`gen.n_toys` is null, expected a non-negative integer"},
  };
  for (const auto& c : cases) {
    const auto r = merge(c.files);
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind("Error: " + c.error, 0), 0u) << c.label << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("merged.json"))) << c.label;
  }
  const auto r = merge({s2, s0, s1});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("merged.json")["results"]["n_toys"], 9);
}

// Each shard names its place in the split (`shard.shard_index` of
// `shard.shard_total`): an index outside the split, two totals, one index
// given twice, or an index that no shard holds (even where the toy ranges
// written beside them cover the study) is refused, naming the shards, and
// the message on a gap in the toys says which shards are missing.
TEST_F(UnbinnedMerge, ShardsMustBeOneWholeSplit) {
  const auto s0 = put("s0.json", shard(0, 3, 0, 3));
  const auto s2 = put("s2.json", shard(2, 3, 6, 3));
  const auto at = [&](std::size_t i, const std::string& file) {
    return "shard " + std::to_string(i) + " (" + file + ")";
  };
  const auto edited = [&](const std::string& name, nlohmann::json doc, auto change) {
    change(doc["shard"]);
    return put(name, doc);
  };
  const auto index4 = edited("i4.json", shard(1, 3, 3, 3), [](auto& sh) { sh["shard_index"] = 4; });
  const auto total0 = edited("t0.json", shard(1, 3, 3, 3), [](auto& sh) { sh["shard_total"] = 0; });
  const auto negative = edited("neg.json", shard(1, 3, 3, 3), [](auto& sh) { sh["shard_index"] = -1; });
  const auto no_total = edited("nt.json", shard(1, 3, 3, 3), [](auto& sh) { sh.erase("shard_total"); });
  const auto of4 = put("of4.json", shard(1, 4, 3, 3));
  const auto again0 = put("again0.json", shard(0, 3, 3, 3));
  const auto wide0 = put("wide0.json", shard(0, 3, 0, 6));
  const auto of40 = put("of40.json", shard(0, 40, 0, 3));
  const auto also40 = put("also40.json", shard(2, 40, 6, 3));
  const struct {
    const char* label;
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {"index beyond the split",
       {s0, index4, s2},
       at(1, index4) + " is shard 4/3: `shard.shard_index` must be below `shard.shard_total` (0 to 2)"},
      {"a split into none",
       {s0, total0, s2},
       at(1, total0) + " is shard 1/0: `shard.shard_index` must be below `shard.shard_total` (which must be at "
                       "least 1)"},
      {"a negative index",
       {s0, negative, s2},
       at(1, negative) + ": `shard.shard_index` is -1, expected a non-negative "
                         "integer"},
      {"no total",
       {s0, no_total, s2},
       at(1, no_total) + ": `shard.shard_total` is null, expected a non-negative integer"},
      {"two totals",
       {s0, of4, s2},
       at(1, of4) + " is shard 1/4 of a study cut into 4, but " + at(0, s0) +
           " is of one cut into 3: `shard.shard_total` differs; merge the shards of one split"},
      {"an index twice",
       {s0, again0, s2},
       at(0, s0) + " and " + at(1, again0) +
           " are both shard 0/3: `shard.shard_index` is given twice; merge each "
           "shard once"},
      {"the toys there, an index not",
       {wide0, s2},
       "the shards cover the study's toys, but not its split into 3 (`shard.shard_total`): shard 1/3 is missing; "
       "merge every shard of the study"},
      {"a gap names the shard",
       {s2, s0},
       "the shards leave toys [3..6) of the study's 9 (`gen.n_toys`) out (shard 1/3 is missing); merge every shard of "
       "the study"},
      {"many missing",
       {also40, of40},
       "the shards leave toys [3..6) of the study's 9 (`gen.n_toys`) out (shards 1/40, 3/40, 4/40, 5/40, 6/40, 7/40, "
       "8/40, 9/40, 10/40, 11/40 and 28 more are missing); merge every shard of the study"},
  };
  for (const auto& c : cases) {
    const auto r = merge(c.files);
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.error) << c.label;
    EXPECT_FALSE(fs::exists(path("merged.json"))) << c.label;
  }
}

// Entry i of every merged list belongs to toy i only when each shard's
// lists hold one entry per toy and its tallies count what its converged
// list says; a shard that breaks either is refused, naming it and the field.
TEST_F(UnbinnedMerge, CountersMustAgreeWithTheLists) {
  const auto s0 = put("s0.json", shard(0, 2, 0, 2, gen_of(4)));
  const std::string where = "Error: shard 1 (" + path("s1.json") + "): ";
  const auto edit = [](auto change) {
    nlohmann::json d = shard(1, 2, 2, 2, gen_of(4));
    change(d["results"]);
    return d;
  };
  const struct {
    const char* label;
    nlohmann::json doc;
    std::string error;  // after `where`
  } cases[] = {
      {"short poi_hat", edit([](auto& r) { r["poi_hat"].erase(1); }),
       "`results.poi_hat` has 1 entries, expected one per toy (`results.n_toys` 2)"},
      {"long nll", edit([](auto& r) { r["nll"].push_back(1.0); }),
       "`results.nll` has 3 entries, expected one per toy (`results.n_toys` 2)"},
      {"no poi_sigma", edit([](auto& r) { r.erase("poi_sigma"); }),
       "`results.poi_sigma` has missing or not a list, expected one per toy (`results.n_toys` 2)"},
      {"negative count", edit([](auto& r) { r["n_converged"] = -5; }),
       "`results.n_converged` is -5, expected a non-negative integer"},
      {"fractional count", edit([](auto& r) { r["n_computation_error"] = 0.5; }),
       "`results.n_computation_error` is 0.5, expected a non-negative integer"},
      {"n_toys of 1e18", edit([](auto& r) { r["n_toys"] = 1000000000000000000; }),
       "`shard.shard_n_toys` is 2, but `results.n_toys` is 1000000000000000000"},
      {"tallies short of n_toys", edit([](auto& r) { r["n_converged"] = 1; }),
       "`results.n_converged` + `n_nonconverged` + `n_validation_error` + `n_computation_error` is 1, but "
       "`results.n_toys` is 2"},
      {"tally above n_toys", edit([](auto& r) { r["n_validation_error"] = 5; }),
       "`results.n_validation_error` 5 exceeds `results.n_toys` 2"},
      {"converged list disagrees",
       edit([](auto& r) {
         r["n_converged"] = 1;
         r["n_nonconverged"] = 1;
       }),
       "`results.converged` holds 2 true, 0 false and 0 null, but the tallies say 1 converged, 1 not converged and 0 "
       "failed"},
      {"converged not a flag", edit([](auto& r) { r["converged"][0] = "yes"; }),
       "`results.converged` holds \"yes\", expected true, false or null"},
  };
  for (const auto& c : cases) {
    const auto r = merge({s0, put("s1.json", c.doc)});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), where + c.error) << c.label;
    EXPECT_FALSE(fs::exists(path("merged.json"))) << c.label;
  }
}

TEST_F(UnbinnedMerge, RatesWhenValidationErrorsFillTheStudy) {
  const auto failed = [](std::uint64_t index, std::uint64_t start) {
    nlohmann::json d = shard(index, 2, start, 2, gen_of(4));
    d["results"]["n_converged"] = 0;
    d["results"]["n_validation_error"] = 2;
    d["results"]["converged"] = {nullptr, nullptr};
    return d;
  };
  auto r = merge({put("a.json", failed(0, 0)), put("b.json", failed(1, 2))});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("merged.json")["results"]["fittable_convergence"], 0.0);
  EXPECT_EQ(read("merged.json")["results"]["overall_convergence"], 0.0);
  EXPECT_EQ(read("merged.json")["results"]["n_error"], 4);
}

TEST_F(UnbinnedMerge, GenMustMatchExactlyAndFilesMustRead) {
  // Key order does not matter; 1 and 1.0 differ.
  const std::string sorted_gen = R"("gen":{"inputs_sha256":"d1","n_toys":4,"seed":1,"stream_version":2})";
  std::string b = shard(1, 2, 2, 2, gen_of(4)).dump();
  ASSERT_EQ(b.find(sorted_gen), 1u);
  const auto with_gen = [&](const std::string& gen) { return "{" + gen + b.substr(sorted_gen.size() + 1); };
  auto r = merge(
      {write("a.json", shard(0, 2, 0, 2, gen_of(4)).dump()),
       write("b.json", with_gen(R"("gen": {"stream_version": 2, "seed": 1, "inputs_sha256": "d1", "n_toys": 4})"))});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::remove(path("merged.json"));
  r = merge(
      {path("a.json"),
       write("b.json", with_gen(R"("gen": {"seed": 1.0, "n_toys": 4, "inputs_sha256": "d1", "stream_version": 2})"))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: shard 1 has different gen config than shard 0");

  r = merge({path("a.json"), path("missing.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: reading shard file: " + path("missing.json"));
  EXPECT_NE(r.err.find("Caused by:"), std::string::npos);
  r = merge({path("a.json"), write("bad.json", "{\"gen\": ")});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: parsing shard JSON: " + path("bad.json"));
  EXPECT_FALSE(fs::exists(path("merged.json")));
  // Fewer than two files is a command-line error.
  EXPECT_EQ(merge({path("a.json")}).exit_code, 2);
}

// Toys drawn under another seed derivation are other toys: a shard without
// the stream version (written when toy i drew from seed + i) or with another
// version is refused, naming the field, before anything is written, even
// when every shard lacks it alike.
TEST_F(UnbinnedMerge, ShardsOfAnotherStreamVersionAreRefused) {
  const auto now = put("now.json", shard(0, 2, 0, 2));
  struct Case {
    const char* label;
    nlohmann::json gen;
    std::string message;
  } cases[] = {
      {"none", {{"n_toys", 9}, {"seed", 1}}, " has no `gen.stream_version`: it was written before toy streams"},
      {"version 1", {{"n_toys", 9}, {"seed", 1}, {"stream_version", 1}}, " has `gen.stream_version` 1, expected 2"},
      {"text", {{"n_toys", 9}, {"seed", 1}, {"stream_version", "2"}}, " has `gen.stream_version` \"2\", expected 2"},
  };
  for (const Case& c : cases) {
    const auto old = put("old.json", shard(1, 2, 2, 2, c.gen));
    const auto r = merge({now, old});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind("Error: shard 1 (" + old + ")" + c.message, 0), 0u)
        << c.label << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("merged.json"))) << c.label;
  }
  const nlohmann::json before = {{"n_toys", 9}, {"seed", 1}};
  const auto r = merge({put("a.json", shard(0, 2, 0, 2, before)), put("b.json", shard(1, 2, 2, 2, before))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: shard 0 (" + path("a.json") + ") has no `gen.stream_version`"), std::string::npos)
      << r.err;
}

// What `sha256sum` says of a file.
std::string sha256sum(const std::string& file) {
  FILE* pipe = ::popen(("sha256sum '" + file + "'").c_str(), "r");
  if (pipe == nullptr) return {};
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : std::string();
}

// Shards made by unbinned-fit-toys record the digest of their specification
// and event data: shards of two models (a base yield of 200 against 20, or
// other events) are refused naming the shard, while the same specification
// and events copied to another folder (another machine of the farm) merge.
TEST_F(UnbinnedMerge, ShardsOfAnotherModelAreRefused) {
  nlohmann::json spec = gauss_exp_spec("events.parquet", true, false);
  const std::string a = write_spec("a.json", spec);
  spec["channels"][0]["processes"][0]["yield"]["base_yield"] = 20.0;
  const std::string b = write_spec("b.json", spec);
  std::filesystem::create_directories(dir_ / "farm");
  std::filesystem::copy_file(a, path("farm/a.json"));
  std::filesystem::copy_file(path("events.parquet"), path("farm/events.parquet"));
  std::filesystem::create_directories(dir_ / "other");
  std::filesystem::copy_file(a, path("other/a.json"));
  auto events = fit_golden()["events"].get<std::vector<double>>();
  events.pop_back();
  write_events("other/events.parquet", events);
  const auto toys = [&](const std::string& config, const char* shard, const std::string& out) {
    const auto r = run_tarvelin({"unbinned-fit-toys", "--config", config, "--n-toys", "4", "--seed", "5", "--shard",
                                 shard, "--threads", "1", "-o", path(out)});
    EXPECT_EQ(r.exit_code, 0) << config << ": " << r.err;
    return path(out);
  };
  const std::string first = toys(a, "0/2", "s0.json");
  // The digest as documented, from sha256sum: of the text "spec {d}\n" and
  // "data {d}\n" with the digests of the specification and its event file.
  write("digest.txt", "spec " + sha256sum(a) + "\ndata " + sha256sum(path("events.parquet")) + "\n");
  EXPECT_EQ(read("s0.json")["gen"]["inputs_sha256"], sha256sum(path("digest.txt")));
  const struct {
    std::string config;
    std::string error;  // empty: merged
  } cases[] = {
      {b, "was made from another specification or other event data than shard 0"},
      {path("other/a.json"), "was made from another specification or other event data than shard 0"},
      {path("farm/a.json"), ""},
  };
  for (const auto& c : cases) {
    const std::string second = toys(c.config, "1/2", "s1.json");
    std::filesystem::remove(path("merged.json"));
    const auto r = merge({first, second});
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read("merged.json")["gen"]["inputs_sha256"], read("s0.json")["gen"]["inputs_sha256"]);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.config;
    EXPECT_EQ(r.err, "Error: shard 1 (" + second + ") " + c.error + " (" + first +
                         "): `gen.inputs_sha256` differs; merge the shards of one study\n");
    EXPECT_FALSE(std::filesystem::exists(path("merged.json")));
  }
}

// A shard without a member the merge compares (or reads its toys' range
// from) is refused naming the shard and the member, even when no shard has
// it: the check it stands for would be left undone.
TEST_F(UnbinnedMerge, ShardsWithoutAComparedMemberAreRefused) {
  const auto first = put("a.json", shard(0, 2, 0, 5));
  const struct {
    const char* member;
    std::function<void(nlohmann::json&)> drop;
    const char* why;
  } cases[] = {
      {"gen.inputs_sha256", [](auto& d) { d["gen"].erase("inputs_sha256"); },
       " (it was written by an earlier version)"},
      // Without the seed, shards of two seeds would be merged as one study.
      {"gen.seed", [](auto& d) { d["gen"].erase("seed"); }, " (it was written by an earlier version)"},
      {"input_schema_version", [](auto& d) { d.erase("input_schema_version"); },
       " (it was written by an earlier version)"},
      {"parameter_names", [](auto& d) { d.erase("parameter_names"); }, " (it was written by an earlier version)"},
      {"poi_index", [](auto& d) { d.erase("poi_index"); }, " (it was written by an earlier version)"},
      {"results.poi_true", [](auto& d) { d["results"].erase("poi_true"); }, " (it was written by an earlier version)"},
      {"shard", [](auto& d) { d.erase("shard"); }, " (a document without it was not written with --shard)"},
  };
  for (const auto& c : cases) {
    nlohmann::json second = shard(1, 2, 5, 4);
    c.drop(second);
    const auto file = put("b.json", second);
    auto r = merge({first, file});
    EXPECT_EQ(r.exit_code, 1) << c.member;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: shard 1 (" + file + ") has no `" + c.member +
                                                     "`, which the merge compares across shards" + c.why +
                                                     (std::string(c.member) == "shard" ? "" : "; rerun it"))
        << c.member;
    // Missing from every shard alike, it is still refused.
    nlohmann::json both = shard(0, 2, 0, 5);
    c.drop(both);
    r = merge({put("c.json", both), file});
    EXPECT_EQ(r.exit_code, 1) << c.member;
    EXPECT_FALSE(fs::exists(path("merged.json"))) << c.member;
  }
}

}  // namespace
}  // namespace qx::cli::testing
