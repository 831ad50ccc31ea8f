// unbinned-merge-toys on hand-written shard documents: toy order whatever
// the order given, sums and rates, the refusal of shards whose toy ranges
// overlap (two copies of one shard used to double every counter), rates
// when validation errors outnumber the toys, the strict "gen" comparison,
// the refusal of shards of another toy-stream version and the read failures.
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// A shard document with one toy per index in [start, start + n).
nlohmann::json shard(std::uint64_t index, std::uint64_t total, std::uint64_t start, std::uint64_t n,
                     const nlohmann::json& gen = {{"n_toys", 9}, {"seed", 1}, {"stream_version", 2}}) {
  nlohmann::json poi_hat = nlohmann::json::array(), converged = nlohmann::json::array();
  for (std::uint64_t i = 0; i < n; ++i) {
    poi_hat.push_back(static_cast<double>(start + i) + 0.5);
    converged.push_back(true);
  }
  return {{"gen", gen},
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
  EXPECT_EQ(doc["gen"], (nlohmann::json{{"n_toys", 9}, {"seed", 1}, {"stream_version", 2}}));
}

TEST_F(UnbinnedMerge, OverlappingShardsAreRefusedGapsAreNot) {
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

  // A missing shard leaves a gap: merged, with the counts of what is there.
  r = merge({s0, put("s2b.json", shard(2, 3, 6, 3))});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("merged.json")["results"]["n_toys"], 6);
}

TEST_F(UnbinnedMerge, RatesWhenValidationErrorsFillTheStudy) {
  nlohmann::json a = shard(0, 2, 0, 2);
  a["results"]["n_converged"] = 0;
  a["results"]["n_validation_error"] = 2;
  nlohmann::json b = shard(1, 2, 2, 2);
  b["results"]["n_converged"] = 0;
  b["results"]["n_validation_error"] = 2;
  auto r = merge({put("a.json", a), put("b.json", b)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("merged.json")["results"]["fittable_convergence"], 0.0);
  EXPECT_EQ(read("merged.json")["results"]["n_error"], 4);

  // More validation errors than toys (inconsistent shards): no rate, rather
  // than a rate over a wrapped-around count.
  b["results"]["n_validation_error"] = 5;
  r = merge({put("a.json", a), put("b.json", b)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read("merged.json")["results"]["fittable_convergence"].is_null());
  EXPECT_EQ(read("merged.json")["results"]["overall_convergence"], 0.0);

  // A shard without poi_sigma still contributes its other lists.
  nlohmann::json c = shard(1, 2, 2, 2);
  c["results"].erase("poi_sigma");
  r = merge({put("a.json", shard(0, 2, 0, 2)), put("c.json", c)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("merged.json")["results"]["poi_sigma"].size(), 2u);
  EXPECT_EQ(read("merged.json")["results"]["poi_hat"].size(), 4u);
}

TEST_F(UnbinnedMerge, GenMustMatchExactlyAndFilesMustRead) {
  // Key order does not matter; 1 and 1.0 differ.
  auto r =
      merge({write("a.json", shard(0, 2, 0, 2).dump()),
             write("b.json", R"({"gen": {"stream_version": 2, "seed": 1, "n_toys": 9},
                                 "shard": {"shard_start": 2, "shard_n_toys": 2}})")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::remove(path("merged.json"));
  r = merge({write("a.json", shard(0, 2, 0, 2).dump()),
             write("b.json", R"({"gen": {"seed": 1.0, "n_toys": 9, "stream_version": 2}, "shard": {"shard_start": 2}})")});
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

}  // namespace
}  // namespace qx::cli::testing
