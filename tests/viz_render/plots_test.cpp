// Every plot kind end to end through the dispatcher: golden documents for a
// small artifact of each kind, the placeholder documents, and layout numbers
// worked out by hand from the plot rules.
#include <gtest/gtest.h>

#include <regex>

#include "render_test_support.hpp"
#include "viz_render/dispatch.hpp"

namespace qx::viz_render {
namespace {

std::string render_plot(const std::string& kind, const std::string& json,
                   const viz::VizConfig& config = testing::defaults()) {
  auto svg = render_artifact_svg(json, kind, config);
  EXPECT_TRUE(svg.has_value()) << kind << ": " << (svg ? "" : svg.error().to_string());
  return svg ? *svg : std::string();
}

// The document size from the root element.
std::pair<std::string, std::string> size_of(const std::string& svg) {
  static const std::regex root("^<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"([^\"]*)\" height=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(svg, m, root)) return {};
  return {m[1], m[2]};
}

bool has(const std::string& svg, const std::string& piece) { return svg.find(piece) != std::string::npos; }

TEST(Plots, GoldenDocumentOfEveryKind) {
  for (const char* kind : {"pie", "corr", "pulls", "gammas", "yields", "ranking", "profile", "summary", "contour",
                           "morphing", "cls", "injection", "separation", "uncertainty", "significance", "distributions",
                           "response_matrix", "unfolded_spectrum"}) {
    const std::string svg = render_plot(kind, testing::fixture(std::string(kind) + ".json"));
    testing::expect_well_formed(svg, kind);
    testing::expect_golden(std::string(kind) + ".svg", testing::mask_font_block(svg));
  }
}

TEST(Plots, AliasKindsGiveIdenticalDocuments) {
  const std::string cls = testing::fixture("cls.json");
  EXPECT_EQ(render_plot("cls", cls), render_plot("cls_curve", cls));
  const std::string unfolded = testing::fixture("unfolded_spectrum.json");
  EXPECT_EQ(render_plot("unfolding", unfolded), render_plot("unfolded_spectrum", unfolded));
}

TEST(Plots, PlaceholderDocuments) {
  const std::string meta =
      R"("meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}})";
  const struct {
    const char* kind;
    std::string json;
    const char* message;
    std::size_t size;
  } cases[] = {
      {"yields", "{\"schema_version\": \"s\", " + meta + ", \"channels\": []}", "No yields data", 111},
      {"distributions", "{\"schema_version\": \"s\", " + meta + ", \"channels\": []}", "No distribution data", 117},
      {"pulls", "{\"schema_version\": \"s\", " + meta + ", \"entries\": []}", "No pull entries", 112},
      {"corr", "{\"schema_version\": \"s\", " + meta + ", \"parameter_names\": [], \"corr\": [[1.0]]}",
       "No correlation data", 116},
      {"ranking", R"({"names": [], "delta_mu_up": [1], "delta_mu_down": [], "pull": [], "constraint": []})",
       "No ranking entries", 115},
      {"gammas",
       R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "n_gamma_params": 0}, "entries": []})",
       "No gamma entries", 113},
      {"uncertainty",
       "{\"schema_version\": \"s\", " + meta + ", \"grouping_policy\": \"p\", \"groups\": [], \"total\": 1.0}",
       "No uncertainty data", 116},
      {"profile",
       R"({"poi_index": 0, "mu_hat": 1, "nll_hat": 1, "points": [], "mu_values": [], "q_mu_values": [1], "twice_delta_nll": [1]})",
       "No profile data", 112},
      {"cls",
       R"({"alpha": 0.05, "nsigma_order": [2,1,0,-1,-2], "points": [], "mu_values": [], "cls_obs": [1], "cls_exp": [[],[],[],[],[]], "obs_limit": 1, "exp_limits": [1,1,1,1,1]})",
       "No CLs data", 108},
      {"contour",
       R"({"x_label": "x", "y_label": "y", "x_values": [], "y_values": [], "x_hat": 0, "y_hat": 0, "nll_min": 0, "twice_delta_nll_grid": [], "contours": [], "grid_points": []})",
       "No contour data", 112},
      {"significance",
       R"({"scan_label": "m", "points": [], "scan_values": [], "p0_values": [1], "z_obs_values": [1], "z_exp_values": [], "best_index": 0, "best_z_obs": 0})",
       "No significance data", 117},
      {"summary",
       R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "poi_name": "mu", "created_unix_ms": 1}, "entries": []})",
       "No summary data", 112},
      {"pie", R"({"schema_version": "s", "channels": [{"channel_name": "a", "total_yield": 0, "slices": []},
                 {"channel_name": "b", "total_yield": 1, "slices": []}]})",
       "No pie data", 108},
      {"separation", R"({"schema_version": "s", "channels": []})", "No separation data", 115},
      {"injection",
       R"({"poi_label": "mu", "points": [], "mu_injected_values": [1], "mu_hat_mean_values": [], "mu_hat_std_values": [], "linearity_slope": 1, "linearity_intercept": 0})",
       "No injection data", 114},
      {"morphing",
       R"({"parameter_label": "a", "observable_label": "x", "bin_edges": [1], "templates": [], "interpolated": [1], "target_value": 0, "method": "m"})",
       "No morphing data", 113},
      {"response_matrix",
       R"({"observable_label": "x", "reco_bin_edges": [], "truth_bin_edges": [], "matrix": [], "normalised": false, "purity": [], "stability": []})",
       "No unfolding data", 114},
      {"unfolding",
       R"({"observable_label": "x", "y_label": "y", "bins": [], "bin_edges": [], "values": [], "errors_total": [], "truth_values": [1], "method": "m", "n_iterations": 0})",
       "No unfolding data", 114},
  };
  viz::VizConfig odd = testing::defaults();
  odd.figure.width = 10;
  odd.experiment.name = "";
  for (const auto& c : cases) {
    const std::string svg = render_plot(c.kind, c.json);
    EXPECT_EQ(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\"><text x=\"10\" y=\"30\">" +
                       std::string(c.message) + "</text></svg>")
        << c.kind;
    EXPECT_EQ(svg.size(), c.size) << c.kind;
    EXPECT_EQ(render_plot(c.kind, c.json, odd), svg) << c.kind << ": the configuration is not used";
  }
}

// Canvas sizes and positions worked out by hand from the plot rules.
TEST(Plots, LayoutNumbers) {
  const std::string meta =
      R"("meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}})";
  const auto pulls = [&](int n) {
    std::string entries;
    for (int i = 0; i < n; ++i) {
      entries += std::string(i ? "," : "") + R"({"name": "p)" + std::to_string(i) +
                 R"(", "kind": "nuisance", "pull": 0.5, "constraint": 1.0})";
    }
    return "{\"schema_version\": \"s\", " + meta + ", \"entries\": [" + entries + "]}";
  };
  const auto gammas = [](int n) {
    std::string entries;
    for (int i = 0; i < n; ++i) {
      entries += std::string(i ? "," : "") +
                 R"({"name": "g", "prefit_value": 1, "prefit_sigma": 0.1, "postfit_value": 1, "postfit_sigma": 0.1})";
    }
    return R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "n_gamma_params": 0}, "entries": [)" +
           entries + "]}";
  };
  const auto yields = [&](int channels) {
    std::string list;
    for (int i = 0; i < channels; ++i) {
      list +=
          std::string(i ? "," : "") +
          R"({"channel_name": "c", "data": 1, "samples": [{"name": "s", "prefit": 1, "postfit": 1}], "total_prefit": 1, "total_postfit": 1})";
    }
    return "{\"schema_version\": \"s\", " + meta + ", \"channels\": [" + list + "]}";
  };
  const auto summary = [](int n) {
    std::string entries;
    for (int i = 0; i < n; ++i) {
      entries +=
          std::string(i ? "," : "") + R"({"label": "e", "mu_hat": 1, "sigma": 0.1, "nll": 0, "converged": true})";
    }
    return R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "poi_name": "mu", "created_unix_ms": 1}, "entries": [)" +
           entries + "]}";
  };
  const auto matrix = [](int rows, int cols) {
    std::string m;
    for (int i = 0; i < rows; ++i) {
      m += i ? ",[" : "[";
      for (int j = 0; j < cols; ++j) m += std::string(j ? "," : "") + "0.5";
      m += "]";
    }
    return R"({"observable_label": "x", "reco_bin_edges": [], "truth_bin_edges": [], "matrix": [)" + m +
           R"(], "normalised": false, "purity": [], "stability": []})";
  };
  const struct {
    const char* kind;
    std::string json;
    const char* width;
    const char* height;
    std::vector<std::string> pieces;
  } cases[] = {
      // One channel, one sample: the least width, and the height of the
      // rows alone; ten channels: columns as wide as their texts (60 at
      // least), the last values ending at 688 on the data row at 102.
      {"yields", yields(1), "300", "114", {"<rect x=\"15.00\" y=\"53.40\" width=\"137.00\" height=\"18.00\""}},
      {"yields", yields(10), "707", "114", {"<text x=\"688.00\" y=\"102.00\""}},
      // One pull: row at 45, numbers at 69, title at 83.
      {"pulls", pulls(1), "518.4", "100", {"y=\"45.00\"", "y=\"69.00\"", "y=\"83.00\""}},
      {"pulls", pulls(50), "518.4", "1080", {}},
      // Gammas: rows of 32 up to four entries, then 130 shared until rows
      // of 18 (eight entries on); the canvas ends 65 below the rows.
      {"gammas", gammas(1), "518.4", "132", {"cy=\"51.00\"", ">1.00</text>"}},
      {"gammas", gammas(4), "518.4", "228", {}},
      {"gammas", gammas(7), "518.4", "230", {}},
      {"gammas", gammas(8), "518.4", "244", {}},
      {"summary", summary(1), "518.4", "99", {}},
      {"summary", summary(5), "518.4", "211", {}},
      {"summary", summary(10), "518.4", "351", {}},
      // 3 x 4: cells of 22, titles at (104, 121) and (30, 68).
      {"response_matrix",
       matrix(3, 4),
       "188",
       "166",
       {"<text x=\"104.00\" y=\"121.00\"", "<text x=\"30.00\" y=\"68.00\"", ">0.50</text>"}},
      {"response_matrix", matrix(16, 16), "452", "452", {}},
      {"response_matrix", matrix(21, 21), "394", "394", {}},
      {"response_matrix", matrix(1, 21), "394", "114", {}},
      {"response_matrix",
       R"({"observable_label": "x", "reco_bin_edges": [], "truth_bin_edges": [], "matrix": [[]], "normalised": false, "purity": [], "stability": []})",
       "100",
       "122",
       {">Truth bin</text>", ">Reco bin</text>"}},
  };
  for (const auto& c : cases) {
    const std::string svg = render_plot(c.kind, c.json);
    EXPECT_EQ(size_of(svg), std::make_pair(std::string(c.width), std::string(c.height))) << c.kind;
    for (const auto& p : c.pieces) EXPECT_TRUE(has(svg, p)) << c.kind << ": " << p;
  }
}

// A channel the configuration blinds is drawn without its data, whatever
// the artifact says: no data points or ratio points, "BLINDED" in its
// panel, and "BLIND" in the yields table's data row.
TEST(Plots, ConfigurationBlindsAChannel) {
  const std::string dist = testing::fixture("distributions.json");
  const std::string yields = testing::fixture("yields.json");
  const auto circles = [](const std::string& svg) {
    std::size_t n = 0;
    for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1)) ++n;
    return n;
  };
  const std::string open = render_plot("distributions", dist);
  EXPECT_FALSE(has(open, ">BLINDED<"));
  viz::VizConfig config = testing::defaults();
  config.channels["CR"].blinded = true;
  const std::string blind = render_plot("distributions", dist, config);
  EXPECT_TRUE(has(blind, ">BLINDED<"));
  // CR's one data point, its one ratio point and the "Data" marker of its
  // legend are gone.
  EXPECT_EQ(circles(blind) + 3, circles(open));
  EXPECT_TRUE(has(render_plot("yields", yields), ">1234<"));
  const std::string table = render_plot("yields", yields, config);
  EXPECT_FALSE(has(table, ">1234.0<"));
  EXPECT_FALSE(has(table, ">1234<"));
}

TEST(Plots, RuleDetails) {
  // Distributions with the defaults: 1.3 times the figure height for each
  // of the fixture's two channels; main pad from y 34.3, 235.49 high; ratio
  // pad from 273.79, 79.83 high; the second channel's pads 393.12 lower.
  const std::string dist = render_plot("distributions", testing::fixture("distributions.json"));
  EXPECT_EQ(size_of(dist), std::make_pair(std::string("518.4"), std::string("786.24")));
  EXPECT_TRUE(has(dist, "y=\"427.42\" width=\""));
  EXPECT_TRUE(has(dist, "y=\"666.91\" width=\""));
  EXPECT_TRUE(has(dist, "y=\"34.30\" width=\"")) << dist.substr(0, 200);
  EXPECT_TRUE(has(dist, "height=\"235.49\" /></clipPath>"));
  EXPECT_TRUE(has(dist, "y=\"273.79\" width=\""));
  EXPECT_TRUE(has(dist, "height=\"79.83\" /></clipPath>"));
  // Three band bins, one pattern definition.
  std::size_t patterns = 0;
  for (std::size_t at = 0; (at = dist.find("<pattern id=\"mc_band_hatch\"", at)) != std::string::npos; ++at) ++patterns;
  EXPECT_EQ(patterns, 1u);

  // Pie with the default figure: centre (217.06, 175.85) left of the
  // legend, radius 96.55 (the title under the label, a line's room for the
  // slice labels); a whole circle takes 314 segments (316 points); the
  // share beside the slice, the name with its share in the legend.
  const std::string pie = render_plot(
      "pie",
      R"({"schema_version": "s", "channels": [{"channel_name": "a", "total_yield": 1, "slices": [{"sample_name": "x", "yield_sum": 1, "fraction": 1}]}]})");
  EXPECT_TRUE(has(pie, "<polygon points=\"217.06,175.85 217.06,79.30 "));
  const auto polygon = pie.substr(pie.find("<polygon points=\""));
  EXPECT_EQ(std::count(polygon.begin(), polygon.begin() + polygon.find('"', 17), ','), 316);
  EXPECT_TRUE(has(pie, ">100.0%</text>"));
  EXPECT_TRUE(has(pie, ">x (100.0%)</text>"));
  // A channel without slices is left out; the next one is drawn.
  const std::string second = render_plot(
      "pie",
      R"({"schema_version": "s", "channels": [{"channel_name": "a", "total_yield": 0, "slices": []},
          {"channel_name": "b", "total_yield": 1, "slices": [{"sample_name": "x", "yield_sum": 1, "fraction": 1}]}]})");
  EXPECT_EQ(size_of(second).second, "302.4");
  EXPECT_TRUE(has(second, ">b</text>"));

  // Injection over 0..3: both axes -0.5..3.5 in steps of 0.5.
  const std::string inj = render_plot("injection", testing::fixture("injection.json"));
  EXPECT_TRUE(has(inj, ">-0.5</text>"));
  EXPECT_TRUE(has(inj, ">3.5</text>"));
  EXPECT_TRUE(has(inj, ">slope = 0.9600, intercept = 1.0000</text>"));

  // Unfolded values 10, 20 with errors 1, 2: y axis 0..30 in steps of 5.
  const std::string unf = render_plot("unfolding", testing::fixture("unfolded_spectrum.json"));
  EXPECT_TRUE(has(unf, ">25</text>"));
  EXPECT_TRUE(has(unf, ">30</text>"));
  EXPECT_FALSE(has(unf, ">35</text>"));

  // Morphing: largest content 200 (in the last bin) sets the y range.
  const std::string morph = render_plot("morphing", testing::fixture("morphing.json"));
  EXPECT_TRUE(has(morph, ">Interp. (alpha = 0.50)</text>"));
  EXPECT_TRUE(has(morph, ">250</text>"));

  // Significance with a largest Z of 10: top 11, axis 0..12.
  const std::string sig = render_plot("significance", testing::fixture("significance.json"));
  EXPECT_TRUE(has(sig, ">12</text>"));
  EXPECT_FALSE(has(sig, ">14</text>"));

  // Ranking with top_n 0: no rows, tick numbers hanging 5 below the
  // panels, titles at 57.5, canvas 130 high (the axes and the legend line).
  viz::VizConfig top0 = testing::defaults();
  top0.ranking.top_n = 0;
  const std::string rank = render_plot("ranking", testing::fixture("ranking.json"), top0);
  EXPECT_EQ(size_of(rank).second, "130");
  EXPECT_TRUE(has(rank, "y=\"57.50\"") && has(rank, ">\u0394\u03BC</text>"));
  EXPECT_FALSE(has(rank, ">alpha_a</text>"));

  // Uncertainty with one group: rows (bars 13.2 high) centred at 46 and
  // 68, separator at 57.
  const std::string unc = render_plot(
      "uncertainty",
      R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}}, "grouping_policy": "p", "groups": [{"name": "a", "impact": 0.0, "n_parameters": 1}], "total": 0.0})");
  EXPECT_EQ(size_of(unc).second, "230");
  EXPECT_TRUE(has(unc, "y=\"39.40\" width=\"0.00\" height=\"13.20\""));
  EXPECT_TRUE(has(unc, "y=\"61.40\" width=\"0.00\" height=\"13.20\""));
  EXPECT_TRUE(has(unc, "y1=\"57.00\""));
  EXPECT_TRUE(has(unc, ">0.0000</text>"));
}

}  // namespace
}  // namespace qx::viz_render
