// The reading rules every plot-artifact record follows: object and
// positional forms, unknown, missing and duplicate keys, integer ranges,
// 128-bit times, trailing text, nesting, and null read as NaN in float
// fields (texts, integers and booleans still refuse it). Messages are
// checked byte for byte with their positions.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "viz/records/record_kit.hpp"

namespace qx::viz {
namespace {

using Reader = std::function<std::string(std::string_view)>;

// "ok" or the reader's message with its position.
template <class T>
Reader reader_of() {
  // The lambda hides the record type behind one signature, so a single table can hold cases for
  // many records. The value read is thrown away; tests that look at values call read_artifact_text
  // themselves.
  return [](std::string_view text) -> std::string {
    auto r = read_artifact_text<T>(text);
    return r ? std::string("ok") : r.error().payload_text();
  };
}

// One row of the table: expected is either "ok" or the whole message, position included.
struct Case {
  const char* name;
  Reader read;
  std::string input;
  std::string expected;
};

// Columns count from 1 and mark where reading stopped. A missing field is reported at the closing
// brace, so the 24 characters of {"stable_ordering":true} give column 24. A refused number, text
// or null is reported at its last character, a refused list on the character before its bracket.
TEST(ArtifactReaders, RulesTable) {
  // The creation time has its own number rule. It takes digits only and stops at the first other
  // character, so 1.5 fails at the point with a message about `,` or `]` and not about a type.
  // 2^128 - 1 reads, while 2^128 and negative times are out of range.
  const auto pulls_meta = reader_of<PullsMeta>();
  // threads may be 0, but 2.0 is refused although it is whole. -2 is an integer with a bad value,
  // whereas 2^64 no longer fits an integer, is taken as a floating point number and so fails as a
  // wrong type.
  const auto parity = reader_of<PullsParityMode>();
  // input may be absent, null or an empty object. A digest key given twice is a duplicate even if
  // the first value was null, because the key counts and not its value.
  const auto dist_meta = reader_of<DistributionsMeta>();
  // The object form needs twelve keys and may leave out the other eight. The positional form has
  // no names to tell what is absent, so it needs all 20 values, with null in the slots that have
  // none; 19 values are refused.
  const auto channel = reader_of<DistributionsChannelArtifact>();
  // The flag in the third slot may be left out of the object form but not of the positional one.
  // Without it the samples list slides into its place, and the message speaks of a boolean instead
  // of a length.
  const auto yields_channel = reader_of<YieldsChannel>();
  // Five of the nine fields may be missing in the object form, which then needs only name, kind,
  // pull and constraint. The positional form still wants nine values, so eight are refused.
  const auto pull_entry = reader_of<PullEntry>();
  // A bin index of -1 is reported as a bad value, 2.5 as a bad type; neither is rounded or
  // wrapped.
  const auto gamma_entry = reader_of<GammaEntry>();
  // null does not become 0 for the count or an empty text for the name; both are refused.
  const auto group = reader_of<UncertaintyGroup>();
  // The slots are name, total, slices. Swapping the last two puts a list where a number is
  // expected, which fails at once.
  const auto pie_channel = reader_of<PieChannelArtifact>();
  // poi_index is the first slot and an integer, so 0.0 is refused although it equals 0.
  const auto profile = reader_of<ProfileCurveArtifact>();
  // converged must be a real boolean; null is refused here although it would read as NaN in the
  // float fields beside it.
  const auto profile_point = reader_of<ProfileCurvePoint>();
  // expected holds exactly five numbers, and four are reported as a length error.
  const auto cls_point = reader_of<ClsCurvePoint>();
  // nsigma_order is a fixed array of five i32 values. Four give a length error, but a sixth is
  // reported as trailing characters at its own position, before the record's missing keys are
  // noticed. 2147483648 is one above the i32 limit. The order of the five is not checked, so the
  // reversed list reads.
  const auto cls = reader_of<ClsCurveArtifact>();
  // grid_points, the tenth field, is the exception to the rule of full positional length: it is
  // last and may be missing, so nine values read and eight do not. It may be left out but not set
  // to null.
  const auto contour = reader_of<ContourArtifact>();
  // Positional values are matched by slot, not by type, so a text in the first slot fails even if
  // a number follows later.
  const auto morph_template = reader_of<MorphingTemplate>();
  // The eighth slot may hold null, but it must be there in the positional form.
  const auto unfolded_bin = reader_of<UnfoldedBin>();
  // The seventh value is a u32: 4294967295 = 2^32 - 1 reads and the next integer is refused.
  const auto injection_point = reader_of<InjectionPoint>();
  // This count is a usize, and the message names that type, not u64 as for the other counts.
  const auto significance = reader_of<SignificanceScanArtifact>();
  // A JSON 1 does not stand for true, and the flag is refused before the missing keys are noticed.
  const auto response = reader_of<ResponseMatrixArtifact>();
  // null is refused in place of a whole list; it reads as NaN only where a single float stands.
  const auto band = reader_of<BandEnvelope>();
  // zero_policy has no default, so a policy without it fails at its closing brace.
  const auto policy = reader_of<RatioPolicy>();

  // The twelve required keys without their braces, so that a case can add further keys before
  // closing the object.
  const std::string required12 =
      R"("channel_name":"SR","bin_edges":[0,1],"data_y":[1],"data_yerr_lo":[1],"data_yerr_hi":[1],)"
      R"("samples":[],"total_prefit_y":[1],"total_postfit_y":[1],)"
      R"("ratio_policy":{"numerator":"data","denominator":"mc_total_postfit","zero_policy":"nan"},)"
      R"("ratio_y":[1],"ratio_yerr_lo":[1],"ratio_yerr_hi":[1])";
  std::string without_samples_and_ratio = required12;
  for (const std::string cut : {R"("samples":[],)", R"("ratio_y":[1],)"}) {
    // Each cut takes its comma along, which keeps the rest valid JSON. The text must occur in
    // required12 exactly as written, or erase throws on the failed find. With two keys gone, the
    // message names only samples, the earlier one.
    without_samples_and_ratio.erase(without_samples_and_ratio.find(cut), cut.size());
  }
  // The nine keys a contour needs, again without braces, so that the cases can add grid_points or
  // leave it out.
  const std::string contour_head = R"("x_label":"a","y_label":"b","x_hat":1,"y_hat":2,"nll_min":3,)"
                                   R"("x_values":[],"y_values":[],"twice_delta_nll_grid":[],"contours":[])";

  const Case cases[] = {
      // positional meta blocks
      {"meta array", pulls_meta, R"(["tarvelin","0.10.1",5,[4,true]])", "ok"},
      {"meta array short", pulls_meta, R"(["tarvelin","0.10.1",5])",
       "invalid length 3, expected struct PullsMeta with 4 elements at line 1 column 23"},
      {"meta array long", pulls_meta, R"(["tarvelin","0.10.1",5,[4,true],1])",
       "trailing characters at line 1 column 33"},
      {"meta array trailing comma", pulls_meta, R"(["tarvelin","0.10.1",5,[4,true],])",
       "trailing comma at line 1 column 33"},
      // missing, duplicate and unknown keys
      {"parity without threads", parity, R"({"stable_ordering":true})", "missing field `threads` at line 1 column 24"},
      {"parity empty", parity, "{}", "missing field `threads` at line 1 column 2"},
      {"parity threads twice", parity, R"({"threads":1,"threads":1,"stable_ordering":true})",
       "duplicate field `threads` at line 1 column 22"},
      {"unknown key refused", pulls_meta,
       R"({"x":[1,{"y":[[[]]]}],"tool":"t","tool_version":"v","created_unix_ms":1,"parity_mode":[1,true]})",
       "unknown key `x` (expected one of `tool`, `tool_version`, `created_unix_ms`, `parity_mode`) at line 1 column 4"},
      {"slip of a key", pulls_meta, R"({"tool":"t","tool_versoin":"v"})",
       "unknown key `tool_versoin` (did you mean `tool_version`?) at line 1 column 26"},
      {"wrong type for a record", parity, R"("fast")",
       "invalid type: string \"fast\", expected struct PullsParityMode at line 1 column 6"},
      // the input digests: absent, null, empty and repeated
      {"input absent", dist_meta, R"({"tool":"t","tool_version":"v","created_unix_ms":0,"parity_mode":[1,true]})",
       "ok"},
      {"input null", dist_meta,
       R"({"tool":"t","tool_version":"v","created_unix_ms":0,"parity_mode":[1,true],"input":null})", "ok"},
      {"input empty", dist_meta,
       R"({"tool":"t","tool_version":"v","created_unix_ms":0,"parity_mode":[1,true],"input":{}})", "ok"},
      {"input digest twice", dist_meta, R"({"input":{"workspace_sha256":null,"workspace_sha256":"ab"},"tool":"t"})",
       "duplicate field `workspace_sha256` at line 1 column 52"},
      // integers
      {"threads zero", parity, R"({"threads":0,"stable_ordering":true})", "ok"},
      {"threads float", parity, R"({"threads":2.0,"stable_ordering":true})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 14"},
      {"threads negative", parity, R"({"threads":-2,"stable_ordering":true})",
       "invalid value: integer `-2`, expected u64 at line 1 column 13"},
      {"threads above u64", parity, R"({"threads":18446744073709551616,"stable_ordering":true})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 31"},
      {"ordering as text", parity, R"({"threads":1,"stable_ordering":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 37"},
      // 128-bit creation times
      {"time max", pulls_meta, R"(["t","v",340282366920938463463374607431768211455,[1,true]])", "ok"},
      {"time 2^128", pulls_meta, R"(["t","v",340282366920938463463374607431768211456,[1,true]])",
       "number out of range at line 1 column 48"},
      {"time negative", pulls_meta, R"(["t","v",-1,[1,true]])", "number out of range at line 1 column 11"},
      {"time fraction", pulls_meta, R"(["t","v",1.5,[1,true]])", "expected `,` or `]` at line 1 column 11"},
      {"time exponent", pulls_meta, R"(["t","v",1e3,[1,true]])", "expected `,` or `]` at line 1 column 11"},
      {"time as text", pulls_meta, R"(["t","v","5",[1,true]])", "invalid number at line 1 column 10"},
      {"time null", pulls_meta, R"(["t","v",null,[1,true]])", "invalid number at line 1 column 10"},
      {"time leading zero", pulls_meta, R"(["t","v",01,[1,true]])", "invalid number at line 1 column 11"},
      {"u32 max", injection_point, "[0,0,0,0,0,0,4294967295,0]", "ok"},
      {"u32 above", injection_point, "[0,0,0,0,0,0,4294967296,0]",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {"u32 negative", injection_point, "[0,0,0,0,0,0,-1,0]",
       "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {"u32 fraction", injection_point, "[0,0,0,0,0,0,3.5,0]",
       "invalid type: floating point `3.5`, expected u32 at line 1 column 16"},
      {"usize negative", significance, R"(["s",[],[],[],[],[],-1,0])",
       "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {"i32 above", cls, R"({"nsigma_order":[2147483648,1,0,-1,-2]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {"n_parameters negative", group, R"({"name":"a","impact":1,"n_parameters":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 40"},
      {"n_iter fraction", profile_point, R"({"mu":0,"q_mu":0,"nll_mu":0,"converged":true,"n_iter":12.5})",
       "invalid type: floating point `12.5`, expected u64 at line 1 column 58"},
      {"poi_index negative", profile, "[-1,0,0,[],[],[],[]]",
       "invalid value: integer `-1`, expected u64 at line 1 column 3"},
      {"poi_index float", profile, "[0.0,0,0,[],[],[],[]]",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 4"},
      {"bin index negative", gamma_entry, R"({"name":"g","bin_index":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {"bin index fraction", gamma_entry, R"({"name":"g","bin_index":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 27"},
      // null: NaN in float fields and lists; refused for texts, integers, booleans
      {"null pull reads", pull_entry, R"({"name":"a","kind":"nuisance","pull":null,"constraint":null})", "ok"},
      {"null in a data list reads", yields_channel, R"(["SR",null,null,[],null,null])", "ok"},
      {"null count refused", group, R"({"name":"a","impact":1,"n_parameters":null})",
       "invalid type: null, expected u64 at line 1 column 42"},
      {"null flag refused", profile_point, R"({"mu":0,"q_mu":0,"nll_mu":0,"converged":null,"n_iter":1})",
       "invalid type: null, expected a boolean at line 1 column 44"},
      {"null text refused", group, R"({"name":null,"impact":1,"n_parameters":1})",
       "invalid type: null, expected a string at line 1 column 12"},
      {"null list refused", band, R"({"lo":null,"hi":[]})",
       "invalid type: null, expected a sequence at line 1 column 10"},
      {"flag as number", response, R"({"normalised":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      // distributions channels
      {"channel with the twelve required keys", channel, "{" + required12 + "}", "ok"},
      {"channel missing samples and ratio_y", channel, "{" + without_samples_and_ratio + "}",
       "missing field `samples` at line 1 column 262"},
      {"channel missing most keys", channel, R"({"channel_name":"SR","bin_edges":[]})",
       "missing field `data_y` at line 1 column 36"},
      {"band null reads", channel, "{" + required12 + R"(,"mc_band_prefit":null})", "ok"},
      {"band null then given", channel,
       "{" + required12 + R"(,"mc_band_prefit":null,"mc_band_prefit":{"lo":[],"hi":[]}})",
       "duplicate field `mc_band_prefit` at line 1 column 327"},
      {"channel of 20 values", channel,
       R"(["SR",[0,1],[1],[1],[1],null,null,[],null,[1],[1],null,null,null,["a","b","c"],[1],[1],[1],null,null])",
       "ok"},
      {"channel of 19 values", channel,
       R"(["SR",[0,1],[1],[1],[1],null,null,[],null,[1],[1],null,null,null,["a","b","c"],[1],[1],[1],null])",
       "invalid length 19, expected struct DistributionsChannelArtifact with 20 elements at line 1 column 96"},
      {"band without hi", band, R"({"lo":[]})", "missing field `hi` at line 1 column 9"},
      {"policy without zero_policy", policy, R"({"numerator":"a","denominator":"b"})",
       "missing field `zero_policy` at line 1 column 35"},
      // yields channels
      {"yields channel of 5 values", yields_channel, R"(["SR",12.0,null,[],10.5])",
       "invalid length 5, expected struct YieldsChannel with 6 elements at line 1 column 24"},
      {"yields channel without its flag", yields_channel, R"(["SR",12.0,[],10.5,11.25])",
       "invalid type: sequence, expected a boolean at line 1 column 11"},
      {"yields channel missing two keys", yields_channel, R"({"channel_name":"SR","data":1,"total_postfit":1})",
       "missing field `samples` at line 1 column 48"},
      // pulls entries
      {"pull entry of 8", pull_entry, R"(["a","nuisance",null,null,null,null,null,0])",
       "invalid length 8, expected struct PullEntry with 9 elements at line 1 column 43"},
      {"pull entry of 9 with nulls", pull_entry, R"(["a","poi",null,null,null,null,null,0,1])", "ok"},
      // pie channels keep the total before the slices
      {"pie channel positional", pie_channel, R"(["SR",3,[["a",3,1]]])", "ok"},
      {"pie channel swapped", pie_channel, R"(["SR",[["a",3,1]],3])",
       "invalid type: sequence, expected f64 at line 1 column 6"},
      // fixed-length arrays of the CLs record
      {"nsigma of 4", cls, R"({"nsigma_order":[2,1,0,-1]})",
       "invalid length 4, expected an array of length 5 at line 1 column 26"},
      {"nsigma of 6", cls, R"({"nsigma_order":[2,1,0,-1,-2,-3]})", "trailing characters at line 1 column 30"},
      {"expected of 4", cls_point, R"({"mu":1,"cls":0.5,"expected":[1,2,3,4]})",
       "invalid length 4, expected an array of length 5 at line 1 column 38"},
      {"nsigma reversed reads", cls,
       R"({"alpha":0.05,"nsigma_order":[-2,-1,0,1,2],"points":[],"mu_values":[],"cls_obs":[],)"
       R"("cls_exp":[[],[],[],[],[]],"obs_limit":1,"exp_limits":[1,2,3,4,5]})",
       "ok"},
      // drawn-only records
      {"contour without grid points", contour, "{" + contour_head + "}", "ok"},
      {"contour grid points null", contour, "{" + contour_head + R"(,"grid_points":null})",
       "invalid type: null, expected a sequence at line 1 column 147"},
      {"contour of 9 values", contour, R"(["a","b",1,2,3,[],[],[],[]])", "ok"},
      {"contour of 8 values", contour, R"(["a","b",1,2,3,[],[],[]])",
       "invalid length 8, expected struct ContourArtifact with 10 elements at line 1 column 24"},
      {"contour list where x_hat goes", contour, R"(["a","b",[1],2,3,[],[],[],[]])",
       "invalid type: sequence, expected f64 at line 1 column 9"},
      {"template positional", morph_template, R"([1,[2,3],"t"])", "ok"},
      {"template out of order", morph_template, R"(["t",[2,3],1])",
       "invalid type: string \"t\", expected f64 at line 1 column 4"},
      {"unfolded bin of 8 ending in null", unfolded_bin, "[0,0,0,0,0,0,0,null]", "ok"},
      {"unfolded bin of 7", unfolded_bin, "[0,0,0,0,0,0,0]",
       "invalid length 7, expected struct UnfoldedBin with 8 elements at line 1 column 15"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.name;
}

TEST(ArtifactReaders, NullReadsAsNaNOnlyInFloatFields) {
  auto entry = read_artifact_text<PullEntry>(
      R"({"name":"a","kind":"nuisance","prefit_center":null,"pull":null,"constraint":1})");
  ASSERT_TRUE(entry) << entry.error().to_string();
  EXPECT_FALSE(entry->prefit_center.has_value());  // optional: null is none
  // pull is a plain float with no state for "not given", so null has to become NaN here.
  EXPECT_TRUE(std::isnan(entry->pull));

  auto channel = read_artifact_text<YieldsChannel>(R"(["SR",12.0,null,[],10.5,11.25])");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->data, 12.0);
  // The null in the third slot is the flag, which is optional and so stays unset.
  EXPECT_FALSE(channel->data_is_blinded.has_value());
  EXPECT_EQ(channel->total_postfit, 11.25);

  auto corr = read_artifact_text<CorrArtifact>(
      R"({"schema_version":"x","meta":["t","v",0,[1,true]],"parameter_names":["a"],"corr":[[null]],"covariance":null})");
  ASSERT_TRUE(corr) << corr.error().to_string();
  // One document shows both meanings of null: inside the matrix it is NaN, in place of the whole
  // optional covariance it is none. Its meta block is positional inside a keyed object, so each
  // level may choose its own form.
  EXPECT_TRUE(std::isnan(corr->corr[0][0]));
  EXPECT_FALSE(corr->covariance.has_value());

  auto bin = read_artifact_text<UnfoldedBin>(R"({"centre":0,"low":0,"high":1,"value":2,"error_total":null,)"
                                             R"("error_stat":0,"error_syst":0,"truth":null})");
  ASSERT_TRUE(bin);
  // error_total is required and turns to NaN, while truth, null in the same object, is optional
  // and becomes none.
  EXPECT_TRUE(std::isnan(bin->error_total));
  EXPECT_FALSE(bin->truth.has_value());
}

TEST(ArtifactReaders, WholeDocuments) {
  // Two documents in one text: trailing characters after the first.
  auto two = RankingArtifact::deserialize(
      "{\"names\":[],\"delta_mu_up\":[],\"delta_mu_down\":[],\"pull\":[],\"constraint\":[]}\n{}");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().payload_text(), "trailing characters at line 2 column 1");
  auto empty = PieArtifact::deserialize("  ");
  ASSERT_FALSE(empty);
  // Blank text holds no value at all; the column is the last of the two spaces read.
  EXPECT_EQ(empty.error().payload_text(), "EOF while parsing a value at line 1 column 2");
  // An unknown key is refused before its value is read, at any depth.
  const std::string deep(300, '[');
  const std::string closing(300, ']');
  auto refused = PieArtifact::deserialize(R"({"x":)" + deep + closing + R"(,"schema_version":"v","channels":[]})");
  ASSERT_FALSE(refused);
  // Column 4 is the closing quote of "x", so none of the 300 brackets after it has been looked at.
  EXPECT_EQ(
      refused.error().payload_text(),
      "unknown key `x` (expected one of `schema_version`, `channels`, `yields`, `fit_regions`) at line 1 column 4");
  // A schema version is taken as it stands; a pie has no "meta".
  auto pie = PieArtifact::deserialize(R"({"schema_version":"other","channels":[]})");
  // Only schema_version and channels are given, so yields and fit_regions may be left out.
  ASSERT_TRUE(pie);
  EXPECT_EQ(pie->schema_version, "other");
  // The value of meta is good JSON; the key alone makes the read fail.
  EXPECT_FALSE(PieArtifact::deserialize(R"({"schema_version":"other","meta":{"a":1},"channels":[]})"));
  // The keys written beside a record's fields read back; a slip of one is
  // refused by the record itself.
  auto with_yields = PieArtifact::deserialize(R"({"schema_version":"v","channels":[],"yields":"y.json"})");
  ASSERT_TRUE(with_yields) << with_yields.error().to_string();
  EXPECT_EQ(with_yields->yields, "y.json");
  EXPECT_FALSE(PieArtifact::deserialize(R"({"schema_version":"v","channels":[],"yeilds":"y.json"})"));
}

TEST(ArtifactReaders, PositionalMetaValues) {
  auto meta = read_artifact_text<PullsMeta>(R"(["tarvelin","0.10.1",5,[4,true]])");
  ASSERT_TRUE(meta);
  // The JSON values and this initialiser follow the same field order, so the comparison would show
  // two slots that had changed places.
  EXPECT_EQ(*meta, (PullsMeta{"tarvelin", "0.10.1", 5, PullsParityMode{4, true}}));
  auto max = read_artifact_text<PullsMeta>(R"(["t","v",340282366920938463463374607431768211455,[1,true]])");
  ASSERT_TRUE(max);
  // All 128 bits set is 2^128 - 1. A time that went through a double would lose its low digits and
  // fail this comparison.
  EXPECT_EQ(max->created_unix_ms, ~static_cast<u128>(0));
}

}  // namespace
}  // namespace qx::viz
