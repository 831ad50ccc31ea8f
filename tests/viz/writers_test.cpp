// The written form of every artifact the program writes, byte for byte
// against the files under golden/: keys in byte order at every level,
// optional fields left out (gamma entries write null instead), NaN and the
// infinities as null, numbers in the one document form. The goldens were
// checked by hand against those rules; DISABLED_RegenerateGoldens rewrites
// them after a deliberate change.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json/deterministic.hpp"
#include "sample_artifacts.hpp"
#include "test_paths.hpp"
#include "viz/records/field_writers.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

namespace fs = std::filesystem;
using testing::pretty;

// Turns each sample artifact into JSON and compares the printed bytes with a stored file. The kind
// string ties the two together: it is the file stem for the comparing test and for the rewriting
// one, which share one list of samples. Further tests cover a creation time too large to write,
// the direct text form of the correlation artifact against its value form, and the field writers
// on their own.
fs::path golden_dir() { return fs::path(TARVELIN_SOURCE_DIR) / "tests/viz/golden"; }

using core::json::Value;

// Accepts both forms of to_value: a plain value, or a result that may hold an error. The branch is
// chosen at compile time, so error() is not instantiated for a plain value. A failed result is
// reported and replaced by a default value, which lets the list be completed.
template <class R>
Value value_of(const R& result) {
  if constexpr (std::is_same_v<R, Value>) {
    return result;
  } else {
    EXPECT_TRUE(result) << result.error().to_string();
    return result ? *result : Value();
  }
}

// A new artifact needs a row here and a golden file named after its kind.
std::vector<std::pair<std::string, Value>> written_samples() {
  return {
      {"distributions", value_of(testing::sample_distributions().to_value())},
      {"yields", value_of(testing::sample_yields().to_value())},
      {"pulls", value_of(testing::sample_pulls().to_value())},
      {"corr", value_of(testing::sample_corr().to_value())},
      {"gammas", value_of(testing::sample_gammas().to_value())},
      {"uncertainty", value_of(testing::sample_uncertainty().to_value())},
      {"ranking", value_of(testing::sample_ranking().to_value())},
      {"pie", value_of(testing::sample_pie().to_value())},
      {"summary", value_of(testing::sample_summary().to_value())},
      {"profile", value_of(testing::sample_profile().to_value())},
      {"cls", value_of(testing::sample_cls().to_value())},
      {"separation", value_of(testing::sample_separation().to_value())},
  };
}

// Binary mode keeps line ends unchanged, as the comparison is by bytes. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ArtifactWriters, GoldenBytes) {
  for (const auto& [kind, value] : written_samples()) {
    const fs::path file = golden_dir() / (kind + ".json");
    // Without this a missing file would show up only as a difference from empty text.
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(pretty(value), slurp(file)) << kind;
  }
}

// GoogleTest skips tests with this prefix unless disabled tests are asked for. It overwrites the
// files that GoldenBytes compares with.
TEST(ArtifactWriters, DISABLED_RegenerateGoldens) {
  fs::create_directories(golden_dir());
  for (const auto& [kind, value] : written_samples()) {
    // The temporary stream is closed at the end of the statement, which flushes the file.
    std::ofstream(golden_dir() / (kind + ".json"), std::ios::binary) << pretty(value);
  }
}

TEST(ArtifactWriters, CreationTimeBeyond64BitsFailsEveryMetaBlock) {
  // 2^64, the first value that does not fit 64 bits. The cast comes before the shift, because
  // shifting a narrower one by 64 places is undefined.
  const u128 too_big = static_cast<u128>(1) << 64;
  auto pulls = testing::sample_pulls();
  pulls.meta.created_unix_ms = too_big;
  auto dist = testing::sample_distributions();
  dist.meta.created_unix_ms = too_big;
  auto gammas = testing::sample_gammas();
  gammas.meta.created_unix_ms = too_big;
  auto summary = testing::sample_summary();
  summary.meta.created_unix_ms = too_big;
  for (const auto& r : {pulls.to_value(), dist.to_value(), gammas.to_value(), summary.to_value()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Json);
    EXPECT_EQ(r.error().payload_text(), "number out of range");
  }
  // The other side of the limit: 2^64 - 1 has to be written, and without loss.
  pulls.meta.created_unix_ms = too_big - 1;
  auto max = pulls.to_value();
  ASSERT_TRUE(max);
  EXPECT_EQ((*max)["meta"]["created_unix_ms"].get<std::uint64_t>(), UINT64_MAX);
}

// The correlation artifact is written straight to text; the bytes must be
// those of its value (normalised for deterministic reports) in every shape.
TEST(ArtifactWriters, CorrTextIsTheValueByteForByte) {
  // Ties the direct text to the golden file first; the loop below then compares it only with the
  // value form.
  const auto golden = testing::sample_corr().to_json_text(false);
  ASSERT_TRUE(golden) << golden.error().to_string();
  EXPECT_EQ(*golden, slurp(golden_dir() / "corr.json"));

  CorrArtifact odd = testing::sample_corr();
  // A quote, a line break and a non-ASCII letter exercise the escaping of names.
  odd.parameter_names = {"alpha \"JES\"\n", "gamma\u00e9"};
  // Both infinities have to become null, and the negative zero has to print alike on both paths.
  odd.corr = {{1.0, HUGE_VAL}, {-HUGE_VAL, -0.0}};
  CorrArtifact no_covariance = testing::sample_corr();
  no_covariance.covariance.reset();
  CorrArtifact empty = testing::sample_corr();
  empty.parameter_names.clear();
  empty.corr.clear();
  // Present but without rows, which is a different case from the absent covariance above.
  empty.covariance = std::vector<std::vector<double>>{};
  for (const CorrArtifact* artifact : {&odd, &no_covariance, &empty}) {
    for (const bool deterministic : {false, true}) {
      auto value = artifact->to_value();
      ASSERT_TRUE(value) << value.error().to_string();
      // The text writer takes the flag itself, so the value has to be normalised separately before
      // the two are compared.
      if (deterministic) core::json::make_json_deterministic(*value);
      const auto text = artifact->to_json_text(deterministic);
      ASSERT_TRUE(text) << text.error().to_string();
      EXPECT_EQ(*text, pretty(*value)) << pretty(*value);
    }
  }
  empty.meta.created_unix_ms = static_cast<u128>(1) << 64;
  const auto too_big = empty.to_json_text(false);
  ASSERT_FALSE(too_big);
  // Both paths have to fail with the same message.
  EXPECT_EQ(too_big.error().to_string(), empty.to_value().error().to_string());
}

TEST(ArtifactWriters, FieldWriters) {
  // All the writers fill this one object. The fields go in as time, policy, band and absent, but
  // print in key order.
  Value o = Value::object();
  ASSERT_TRUE(serialize_created_unix_ms_field(o, 0));
  serialize_ratio_policy_field(o, RatioPolicy{"data", "mc_total_postfit", "nan"});
  ASSERT_TRUE(serialize_band_envelope_field(o, "band", BandEnvelope{{1.0, testing::kNaN}, {2.0, 3.0}}));
  // An absent envelope still writes its key, with null.
  ASSERT_TRUE(serialize_band_envelope_field(o, "absent", std::nullopt));
  EXPECT_EQ(pretty(o), R"({
  "absent": null,
  "band": {
    "hi": [
      2.0,
      3.0
    ],
    "lo": [
      1.0,
      null
    ]
  },
  "created_unix_ms": 0,
  "ratio_policy": {
    "denominator": "mc_total_postfit",
    "numerator": "data",
    "zero_policy": "nan"
  }
})");
  Value untouched = Value::object();
  EXPECT_FALSE(serialize_created_unix_ms_field(untouched, static_cast<u128>(1) << 64));
  // A writer that fails must not leave a partial field behind.
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace qx::viz
