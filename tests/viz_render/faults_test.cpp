// Inputs the plot rules leave open and the renderer must still handle
// soundly: lists whose counts disagree (refused, naming the artifact, the
// list and both lengths), values that are not finite (no mark at a position that is
// not a number; a plot without any finite value is its placeholder), and
// control characters in texts (well-formed SVG that converts).
#include <gtest/gtest.h>

#include <regex>

#include "render_test_support.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/dispatch.hpp"

namespace qx::viz_render {
namespace {

// A bare member without enclosing braces, to be spliced into the objects built below.
const std::string kMeta =
    R"("meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}})";

// Wraps the text of one channel into a full artifact, so that a test has to spell out just the
// channel it is about.
std::string distributions(const std::string& channel) {
  return "{\"schema_version\": \"s\", " + kMeta + ", \"channels\": [" + channel + "]}";
}

// The error lists are fixed at two entries, so a channel is consistent when it has three edges and
// two values in each list; a test then breaks one of them. The extra text goes in after the last
// member and must bring its own leading comma.
std::string channel(const std::string& edges, const std::string& data, const std::string& samples,
                    const std::string& ratio, const std::string& extra = "") {
  return R"({"channel_name": "c", "bin_edges": )" + edges + R"(, "data_y": )" + data +
         R"(, "data_yerr_lo": [1, 1], "data_yerr_hi": [1, 1], "samples": )" + samples +
         R"(, "total_prefit_y": [], "total_postfit_y": [], "ratio_policy": {"numerator": "d", "denominator": "m", "zero_policy": "nan"}, "ratio_y": )" +
         ratio + R"(, "ratio_yerr_lo": [0.1, 0.1], "ratio_yerr_hi": [0.1, 0.1])" + extra + "}";
}

// Counts occurrences that do not overlap by stepping over each one found. The piece must not be
// empty, or the position would stand still and the loop would not end.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
  return n;
}

TEST(Faults, ListsWhoseCountsDisagreeAreRefused) {
  // The edge lists stay empty, so the rows of the matrix are the one thing that can disagree. The
  // first row sets the length the later ones are held to.
  const auto matrix = [](const std::string& rows) {
    return R"({"observable_label": "x", "reco_bin_edges": [], "truth_bin_edges": [], "matrix": )" + rows +
           R"(, "normalised": false, "purity": [], "stability": []})";
  };
  // The values have two entries in both cases, so two bins and three edges would be consistent.
  const auto unfolding = [](const std::string& bins, const std::string& edges) {
    return R"({"observable_label": "x", "y_label": "y", "bins": )" + bins + R"(, "bin_edges": )" + edges +
           R"(, "values": [1, 2], "errors_total": [], "truth_values": [1, 2], "method": "m", "n_iterations": 0})";
  };
  const std::string bin =
      R"({"centre": 0, "low": 0, "high": 1, "value": 1, "error_total": 0.1, "error_stat": 0, "error_syst": 0})";
  // Two values before the fit but one after it: in a channel of two bins the second list is the
  // short one, and the message has to name it with the sample's index.
  const std::string sample = R"({"name": "s", "prefit_y": [1, 1], "postfit_y": [1]})";
  // Edges number one more than bins, so two edges and two data values disagree even though the
  // lengths are equal. The messages count from 0 in their indexes and use the singular for one
  // entry. Where several lists are wrong, as in the cls case, whose third row is empty as well,
  // the first one is named.
  const struct {
    const char* kind;
    std::string json;
    const char* message;
  } cases[] = {
      {"distributions", distributions(channel("[0, 1]", "[1, 2]", "[]", "[1, 1]")),
       "layout error: the distributions artifact, channel 'c': `data_y` has 2 entries, but `bin_edges` has 2 "
       "entries, so 1 bin"},
      {"distributions", distributions(channel("[0, 1, 2]", "[1, 2]", "[" + sample + "]", "[1, 1]")),
       "layout error: the distributions artifact, channel 'c': `samples[0].postfit_y` has 1 entry, but `bin_edges` "
       "has 3 entries, so 2 bins"},
      {"distributions", distributions(channel("[0, 1, 2]", "[1, 2]", "[]", "[1]")),
       "layout error: the distributions artifact, channel 'c': `ratio_y` has 1 entry, but `bin_edges` has 3 entries, "
       "so 2 bins"},
      {"distributions",
       distributions(channel("[0, 1, 2]", "[1, 2]", "[]", "[1, 1]", R"(, "ratio_band": {"lo": [1, 1], "hi": []})")),
       "layout error: the distributions artifact, channel 'c': `ratio_band.hi` has 0 entries, but `bin_edges` has 3 "
       "entries, so 2 bins"},
      {"distributions",
       distributions(
           channel("[0, 1, 2]", "[1, 2]", "[]", "[1, 1]", R"(, "mc_band_postfit": {"lo": [1], "hi": [1, 1]})")),
       "layout error: the distributions artifact, channel 'c': `mc_band_postfit.lo` has 1 entry, but `bin_edges` has "
       "3 entries, so 2 bins"},
      {"corr", "{\"schema_version\": \"s\", " + kMeta + R"(, "parameter_names": ["a", "b"], "corr": [[1, 0]]})",
       "layout error: the corr artifact: corr has 1 row but the artifact names 2 parameters"},
      {"corr", "{\"schema_version\": \"s\", " + kMeta + R"(, "parameter_names": ["a", "b"], "corr": [[1, 0], [0]]})",
       "layout error: the corr artifact: corr[1] has 1 entry but the artifact names 2 parameters"},
      {"ranking",
       R"({"names": ["a", "b"], "delta_mu_up": [1, 1], "delta_mu_down": [1, 1], "pull": [0], "constraint": [1, 1]})",
       "layout error: the ranking artifact: `pull` has 1 entry, but `names` has 2 entries (one value per name)"},
      {"cls",
       R"({"alpha": 0.05, "nsigma_order": [2,1,0,-1,-2], "points": [], "mu_values": [0, 1, 2], "cls_obs": [], "cls_exp": [[1, 0.5], [1, 1, 1], [], [1, 1, 1], [1, 1, 1]], "obs_limit": 1, "exp_limits": [1,1,1,1,1]})",
       "layout error: the cls artifact: `cls_exp[0]` has 2 entries, but `mu_values` has 3 entries (one value per "
       "mu_values entry)"},
      {"separation",
       R"({"schema_version": "s", "channels": [{"channel_name": "c", "bin_edges": [0, 1], "signal_shape": [1, 1], "background_shape": [1, 1], "separation": 0}]})",
       "layout error: the separation artifact, channel 'c': `bin_edges` has 2 entries, but `signal_shape` has 2 "
       "entries (one edge more than bins)"},
      {"separation",
       R"({"schema_version": "s", "channels": [{"channel_name": "c", "bin_edges": [0, 1, 2], "signal_shape": [1, 1], "background_shape": [1], "separation": 0}]})",
       "layout error: the separation artifact, channel 'c': `background_shape` has 1 entry, but `signal_shape` has 2 "
       "entries (one value per bin)"},
      {"response_matrix", matrix("[[1, 2], [3]]"),
       "layout error: the response-matrix artifact: `matrix[1]` has 1 entry, but `matrix[0]` has 2 entries (one value "
       "per truth bin)"},
      {"unfolding", unfolding("[" + bin + "]", "[0, 1, 2]"),
       "layout error: the unfolded-spectrum artifact: `bins` has 1 entry, but `values` has 2 entries (one per bin)"},
      {"unfolding", unfolding("[" + bin + "," + bin + "]", "[0, 1]"),
       "layout error: the unfolded-spectrum artifact: `bin_edges` has 2 entries, but `values` has 2 entries (one edge "
       "more than bins)"},
  };
  for (const auto& c : cases) {
    const auto r = render_artifact_svg(c.json, c.kind, testing::defaults());
    ASSERT_FALSE(r.has_value()) << c.kind << " " << c.message;
    // The kind is checked as well as the text, because callers can tell a refused artifact from a
    // failed conversion by it.
    EXPECT_EQ(r.error().kind(), RenderError::Kind::Layout);
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // A blinded channel may carry no data lists at all.
  const std::string blinded = distributions(
      R"({"channel_name": "c", "bin_edges": [0, 1, 2], "data_y": [1, 2], "data_yerr_lo": [], "data_yerr_hi": [], "data_is_blinded": true, "samples": [], "total_prefit_y": [], "total_postfit_y": [], "ratio_policy": {"numerator": "d", "denominator": "m", "zero_policy": "nan"}, "ratio_y": [], "ratio_yerr_lo": [], "ratio_yerr_hi": []})");
  // The data values are still there with two entries, but their errors and the ratio lists are
  // empty. Without the blinded flag, lengths like these would be refused.
  EXPECT_TRUE(render_artifact_svg(blinded, "distributions", testing::defaults()).has_value());
  // Lists that disagree are refused whatever the configuration draws of them.
  viz::VizConfig no_band = testing::defaults();
  // Row 4 is the one with the short mc_band_postfit.lo. The rows are picked by index here, so a
  // new row belongs at the end of the table, or these numbers must move with it.
  no_band.distributions.show_mc_band = false;
  EXPECT_FALSE(render_artifact_svg(cases[4].json, "distributions", no_band).has_value());
  viz::VizConfig top1 = testing::defaults();
  // Row 7 has one pull for two names. Drawing just the top entry could manage with one value, yet
  // the artifact is still refused.
  top1.ranking.top_n = 1;
  EXPECT_FALSE(render_artifact_svg(cases[7].json, "ranking", top1).has_value());
}

// No attribute of any fixture's document holds a position that is not a number.
TEST(Faults, NoMarkAtAPositionThatIsNotANumber) {
  // The pattern looks inside quoted attribute values, so a label that shows NaN as its text is not
  // a hit. It is case sensitive and matches the two spellings given.
  static const std::regex bad_attribute("=\"[^\"]*(NaN|inf)[^\"]*\"");
  // The same word serves as the name of the fixture and as the artifact kind handed to the
  // renderer.
  for (const char* kind : {"pie", "corr", "pulls", "gammas", "yields", "ranking", "profile", "summary", "contour",
                           "morphing", "cls", "injection", "separation", "uncertainty", "significance", "distributions",
                           "response_matrix", "unfolded_spectrum"}) {
    const auto svg = render_artifact_svg(testing::fixture(std::string(kind) + ".json"), kind, testing::defaults());
    ASSERT_TRUE(svg.has_value()) << kind;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(*svg, m, bad_attribute)) << kind << ": " << m.str();
  }
  // The distributions fixture: a NaN sample value leaves its bar out (the
  // stack goes on from the last finite sum), a NaN ratio error drops that
  // bin's error bar but keeps its marker.
  const auto dist = *render_artifact_svg(testing::fixture("distributions.json"), "distributions", testing::defaults());
  // Data points, ratio points and the legend's Data row of each channel (3 bins, then 1).
  EXPECT_EQ(count(dist, "<circle"), (3u + 3u + 1u) + (1u + 1u + 1u));
  // The profile fixture's null splits the curve in two.
  const auto profile = *render_artifact_svg(testing::fixture("profile.json"), "profile", testing::defaults());
  // The count is exact, so the other lines of this plot must not be written as polylines.
  EXPECT_EQ(count(profile, "<polyline"), 2u);
}

TEST(Faults, NoFiniteValueGivesThePlaceholder) {
  // A JSON null stands for a number that is not finite. The lists that are compared have matching
  // lengths: three null edges go with two data values, for example, so the first case gets past
  // the count check and fails for want of a finite edge.
  const struct {
    const char* kind;
    std::string json;
    const char* message;
  } cases[] = {
      {"distributions", distributions(channel("[null, null, null]", "[1, 2]", "[]", "[1, 1]")), "No distribution data"},
      {"pulls",
       "{\"schema_version\": \"s\", " + kMeta +
           R"(, "entries": [{"name": "a", "kind": "k", "pull": null, "constraint": 1}]})",
       "No pull entries"},
      {"profile",
       R"({"poi_index": 0, "mu_hat": 1, "nll_hat": 1, "points": [], "mu_values": [null], "q_mu_values": [], "twice_delta_nll": [1]})",
       "No profile data"},
      {"summary",
       R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "poi_name": "mu", "created_unix_ms": 1}, "entries": [{"label": "a", "mu_hat": null, "sigma": 1, "nll": 0, "converged": false}]})",
       "No summary data"},
      {"pie",
       R"({"schema_version": "s", "channels": [{"channel_name": "a", "total_yield": 1, "slices": [{"sample_name": "x", "yield_sum": 1, "fraction": null}]}]})",
       "No pie data"},
      {"injection",
       R"({"poi_label": "mu", "points": [{"mu_injected": 0, "mu_hat_mean": 0, "mu_hat_std": 0, "mu_hat_median": 0, "pull_mean": 0, "pull_std": 0, "n_toys": 1, "n_converged": 1}], "mu_injected_values": [], "mu_hat_mean_values": [], "mu_hat_std_values": [], "linearity_slope": 1, "linearity_intercept": 0})",
       "No injection data"},
      {"corr", "{\"schema_version\": \"s\", " + kMeta + R"(, "parameter_names": ["a"], "corr": [[null]]})",
       "No correlation data"},
      {"significance",
       R"({"scan_label": "m", "points": [], "scan_values": [null, null], "p0_values": [], "z_obs_values": [1, 1], "z_exp_values": [], "best_index": 0, "best_z_obs": 0})",
       "No significance data"},
  };
  for (const auto& c : cases) {
    const auto r = render_artifact_svg(c.json, c.kind, testing::defaults());
    // A plot with nothing to draw is a success with a placeholder, not an error.
    ASSERT_TRUE(r.has_value()) << c.kind << ": " << r.error().to_string();
    // The whole document is compared, so no part of a frame or an axis may be left around the
    // message.
    EXPECT_EQ(*r, placeholder_svg(c.message)) << c.kind;
  }
}

TEST(Faults, ControlCharactersInTextsGiveWellFormedDocumentsThatConvert) {
  const std::string json =
      "{\"schema_version\": \"s\", " + kMeta +
      R"(, "entries": [{"name": "bad\u0001name\u001f\u0000", "kind": "k", "pull": 0.5, "constraint": 1}]})";
  const auto svg = render_artifact_svg(json, "pulls", testing::defaults());
  ASSERT_TRUE(svg.has_value());
  // One replacement character stands for each control character: one inside the name and two at
  // its end. The brackets around it show that this is the entire label and that the NUL did not
  // cut it short.
  EXPECT_NE(svg->find(">bad\xEF\xBF\xBDname\xEF\xBF\xBD\xEF\xBF\xBD</text>"), std::string::npos);
  testing::expect_well_formed(*svg, "control characters");
  // Both converters parse the document again, so a control character left in it would make them
  // fail here.
  EXPECT_TRUE(svg_to_png(*svg, 72).has_value());
  EXPECT_TRUE(svg_to_pdf(*svg).has_value());
}

TEST(Faults, HugePieFractionsStayBounded) {
  // The fraction is finite and so is not caught as missing data. The slice is drawn, and its
  // outline must not grow with the size of the number.
  const auto svg = render_artifact_svg(
      R"({"schema_version": "s", "channels": [{"channel_name": "a", "total_yield": 1, "slices": [{"sample_name": "x", "yield_sum": 1, "fraction": 1e12}]}]})",
      "pie", testing::defaults());
  ASSERT_TRUE(svg.has_value());
  const auto at = svg->find("<polygon points=\"");
  ASSERT_NE(at, std::string::npos);
  // The opening text is 17 characters long, so the search starts just after the quote and finds
  // the one that ends the attribute.
  const auto end = svg->find('"', at + 17);
  // A point is written as "x,y" with a single comma, so the number of commas is the number of
  // points: 10002 for a fraction of 1e12.
  EXPECT_EQ(
      std::count(svg->begin() + static_cast<std::ptrdiff_t>(at), svg->begin() + static_cast<std::ptrdiff_t>(end), ','),
      10002);
}

}  // namespace
}  // namespace qx::viz_render
