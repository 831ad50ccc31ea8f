// The plot configuration: the renderer's theme, sizes, fonts, axis ticks,
// grid, experiment label, colours, palette, per-sample colours, per-channel
// settings, output resolution and per-plot options. Every key of the
// document is optional; the built-in values below fill whatever a document
// leaves out, section by section and key by key, and make up
// VizConfig::defaults() whole. Lengths are in points (1/72 inch).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/report_names.hpp"
#include "viz/config/color.hpp"

namespace qx::viz {

struct FigureConfig {
  double width = 518.4;   // 7.2 inches
  double height = 302.4;  // 4.2 inches
  bool operator==(const FigureConfig&) const = default;
};

struct FontConfig {
  double size = 10.0;
  double label_size = 11.0;
  double tick_size = 8.5;
  bool operator==(const FontConfig&) const = default;
};

struct AxesConfig {
  std::string tick_direction = "in";  // "in" ticks inward, "out" outward
  bool show_top_ticks = true;
  bool show_right_ticks = true;
  double tick_length = 5.0;
  double minor_tick_length = 3.0;
  bool operator==(const AxesConfig&) const = default;
};

struct GridConfig {
  bool show = true;
  Color color{0xCB, 0xD5, 0xE1, 1.0};  // #CBD5E1
  double alpha = 0.55;
  bool operator==(const GridConfig&) const = default;
};

struct ExperimentConfig {
  std::string name = "TARVELIN";
  std::string status = "Internal";
  // The label states an energy (TeV) and a luminosity (fb⁻¹) only when the
  // configuration gives them: no workspace carries either, so a default
  // would put numbers on every plot that none of its inputs said. 0 (or
  // below) states none.
  double sqrt_s_tev = 0.0;
  double lumi_fb_inv = 0.0;
  bool operator==(const ExperimentConfig&) const = default;

  static ExperimentConfig defaults() { return ExperimentConfig{}; }
};

struct ColorsConfig {
  Color observed{0x11, 0x18, 0x27, 1.0};       // #111827
  Color expected{0x1D, 0x4E, 0xD8, 1.0};       // #1D4ED8
  Color band_1sigma{0x7B, 0xD3, 0x89, 1.0};    // #7BD389
  Color band_2sigma{0xF2, 0xD9, 0x5C, 1.0};    // #F2D95C
  Color signal{0xDC, 0x26, 0x26, 1.0};         // #DC2626
  Color positive_pull{0x1D, 0x4E, 0xD8, 1.0};  // #1D4ED8
  Color negative_pull{0xDC, 0x26, 0x26, 1.0};  // #DC2626
  bool operator==(const ColorsConfig&) const = default;
};

struct OutputConfig {
  std::string format = "svg";  // carried; the output file's extension decides the format
  std::uint32_t dpi = 220;     // a PNG has dpi/72 pixels per point
  // The page of a PDF (width, height in points), the figure scaled to fit;
  // without it the page is the figure's own size.
  std::optional<std::pair<double, double>> page_size;
  bool operator==(const OutputConfig&) const = default;
};

struct DistributionsConfig {
  bool show_mc_band = true;
  bool show_stat_band = false;  // the stat-only band over the total one
  std::string band_hatch = "////";
  std::pair<double, double> ratio_y_range{0.5, 1.5};
  // The x-axis title of every channel; without it the observable's name the
  // artifact carries, else "Bin".
  std::optional<std::string> x_label;
  bool operator==(const DistributionsConfig&) const = default;
};

// A ranking or a correlation matrix of a large fit (hundreds of parameters)
// is drawn readable: the largest impacts, the most correlated parameters.
inline constexpr std::uint64_t kDefaultRankingTopN = 20;
inline constexpr std::uint64_t kDefaultCorrTopN = 30;

struct RankingConfig {
  // At most this many entries, the largest impacts first (the artifact's
  // order); none (a null in the document) draws every entry. The artifact
  // itself keeps all of them.
  std::optional<std::uint64_t> top_n = kDefaultRankingTopN;
  std::string poi_label = "\xCE\xBC";  // U+03BC
  bool operator==(const RankingConfig&) const = default;
};

struct PullsConfig {
  std::optional<std::uint64_t> max_nps;
  bool operator==(const PullsConfig&) const = default;
};

struct CorrConfig {
  std::string order = "group_base";
  std::string cmap = "RdBu_r";
  // The parameters drawn: at most this many, those with the largest
  // |correlation| with any other; none (a null in the document) draws them
  // all. --corr-top-n and the name filters of `viz render` choose instead
  // when given.
  std::optional<std::uint64_t> top_n = kDefaultCorrTopN;
  bool operator==(const CorrConfig&) const = default;

  static CorrConfig defaults() { return CorrConfig{}; }
};

struct ChannelConfig {
  bool blinded = false;
  bool operator==(const ChannelConfig&) const = default;
};

// The palettes the renderer draws samples in.
using core::kPaletteNames;

struct VizConfig {
  std::string theme = "tarvelin2026";
  FigureConfig figure;
  FontConfig font;
  AxesConfig axes;
  GridConfig grid;
  ExperimentConfig experiment;
  ColorsConfig colors;
  std::string palette = "hep2026";
  std::map<std::string, Color> sample_colors;     // exact names, each once
  std::map<std::string, ChannelConfig> channels;  // exact names, each once
  OutputConfig output;
  DistributionsConfig distributions;
  RankingConfig ranking;
  PullsConfig pulls;
  CorrConfig corr;
  bool operator==(const VizConfig&) const = default;

  // The built-in configuration.
  static VizConfig defaults() { return VizConfig{}; }
};

}  // namespace qx::viz
