/*
 * Reads YAML text into a plot configuration laid over a base one, and refuses values that could
 * not be drawn sensibly. load_viz_config loads the document and passes its root to the VizConfig
 * record, whose sections are read by the records defined before it. The yaml_describe overloads
 * supply the reader for each type; numbers with limits, colours and name maps have readers of
 * their own. A reader that finds a bad value reports it on the node with its path and returns
 * false, which ends the read with that error.
 */
#include "viz/config/load_viz_config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "core/json/reader.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/yaml/closed_name.hpp"
#include "core/yaml/record.hpp"

namespace qx::viz {

namespace yaml = core::yaml;

namespace {

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";

// A plain scalar, or a literal block scalar under the standard int tag.
const std::string* integer_text(const yaml::Value& v) {
  // Quoted text is not accepted as an integer, so a resolution written as "300" in quotes ends in
  // the type error of read_u32.
  if (v.is_plain_scalar()) return &v.scalar_text();
  if (v.style() == yaml::ScalarStyle::Literal && v.tag() && *v.tag() == kIntTag) return &v.scalar_text();
  return nullptr;
}

// The resolution of raster output: a whole number up to 2^32 - 1.
bool read_u32(yaml::Reader& r, const yaml::Node& node, std::uint32_t& out) {
  if (const std::string* text = integer_text(node.value)) {
    if (auto u = yaml::parse_unsigned_text(*text)) {
      // Checked before the narrowing cast, which would otherwise wrap: 4294967296 would become 0.
      if (*u > UINT32_MAX) return r.fail(node, "invalid value: integer `" + std::to_string(*u) + "`, expected u32");
      out = static_cast<std::uint32_t>(*u);
      return true;
    }
    // A negative whole number is reported as out of range with its value; text that is no integer
    // at all falls through to the type error.
    if (auto negative = yaml::parse_negative_text(*text)) {
      return r.fail(node, "invalid value: integer `" + std::to_string(*negative) + "`, expected u32");
    }
  }
  return r.invalid_type(node, "u32");
}

// Two finite numbers.
bool read_two_numbers(yaml::Reader& r, const yaml::Node& node, std::pair<double, double>& out) {
  constexpr std::string_view kExpected = "an array of length 2";
  const yaml::Sequence* items = node.value.as_sequence();
  if (items == nullptr) {
    // A key with nothing after it is reported as a list of length 0, whereas other text or a
    // mapping gets the type error.
    if (node.is_empty_plain()) return r.fail(node, "invalid length 0, expected " + std::string(kExpected));
    return r.invalid_type(node, kExpected);
  }
  // The slots point into `out`, so a failure part way can leave it partly written; a caller that
  // must keep its old value reads into a local first.
  double* slots[2] = {&out.first, &out.second};
  for (std::size_t i = 0; i < 2; ++i) {
    // Catches a short list before the missing item is touched: with one item, the second pass has
    // i = 1 and reports "invalid length 1".
    if (i == items->size()) {
      return r.fail(node, "invalid length " + std::to_string(i) + ", expected " + std::string(kExpected));
    }
    const yaml::Path path = yaml::Path::index(node.path, i);
    if (!yaml::read_value(r, yaml::Node{(*items)[i], path}, *slots[i])) return false;
  }
  // Comes after both items are read, so in a list that is too long a bad first or second item is
  // reported before the length.
  if (items->size() > 2) {
    return r.fail(node, "invalid length " + std::to_string(items->size()) + ", expected sequence of 2 elements");
  }
  // A range to draw: two finite numbers, low below high.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!std::isfinite(*slots[i])) {
      return r.fail(yaml::Node{(*items)[i], yaml::Path::index(node.path, i)},
                    "invalid value: " + core::format_shortest(*slots[i]) + ", expected a finite number");
    }
  }
  return true;
}

// Two numbers, low then high.
bool read_pair(yaml::Reader& r, const yaml::Node& node, std::pair<double, double>& out) {
  if (!read_two_numbers(r, node, out)) return false;
  // Equal ends are refused as well, since [1, 1] spans nothing. Both numbers are known to be
  // finite here, so NaN cannot reach the comparison.
  if (!(out.first < out.second)) {
    return r.fail(node, "invalid value: [" + core::format_shortest(out.first) + ", " +
                            core::format_shortest(out.second) + "], expected low < high");
  }
  return true;
}

// A colour: any scalar's text, converted by Color::from_hex; a text that is
// not six hexadecimal digits is refused.
struct ColorReader {
  bool read(yaml::Reader& r, const yaml::Node& node, Color& out) const {
    std::string text;
    if (!yaml::read_string(r, node, text, "a string")) return false;
    // The text is converted into a local, so `out` keeps its former colour when the text is
    // refused.
    const auto color = Color::from_hex(text);
    if (!color) {
      return r.fail(node, "invalid value: " + core::json::describe_string(text) +
                              ", expected a colour of six hexadecimal digits such as \"#1D4ED8\" (colours must "
                              "be quoted: an unquoted # starts a comment)");
    }
    out = *color;
    return true;
  }
};

// A mapping from names (any scalar's text) to values; an empty value is an
// empty map. A repeated name is refused: with the later value winning, a
// second `SR: {blinded: false}` would quietly unblind the first.
template <class V>
struct NameMapReader {
  bool read(yaml::Reader& r, const yaml::Node& node, std::map<std::string, V>& out) const {
    // Names already in `out` are dropped, so a map given in the document replaces the base's map
    // as a whole and is not merged with it. An empty value therefore clears the map.
    out.clear();
    const yaml::Mapping* entries = node.value.as_mapping();
    if (entries == nullptr) {
      if (node.at_end() || node.is_empty_plain()) return true;
      return r.invalid_type(node, "a map");
    }
    for (const yaml::MappingEntry& e : *entries) {
      std::string key;
      if (!yaml::read_string(r, yaml::Node{e.key, node.path}, key, "a string")) return false;
      const yaml::Path path = yaml::Path::key(node.path, e.key.scalar_text());
      // Each entry starts from a default value, not from what the base held under the same name.
      V value{};
      if (!yaml::read_value(r, yaml::Node{e.value, path}, value)) return false;
      // Names are compared as text after reading, so `SR` and a quoted "SR" count as the same
      // entry. emplace leaves the first one in place, and its false result is what reveals the
      // repeat.
      if (!out.emplace(key, std::move(value)).second) return r.fail(node, "duplicate entry `" + key + "`");
    }
    return true;
  }
};

// The values a geometry or label setting may take: finite, within [lo, hi]
// (the low end excluded when `lo_open`). Non-finite and absurd values would
// be drawn into an invalid or unreadable plot, or sink the text renderer.
struct Bounds {
  double lo;
  double hi;
  bool lo_open;

  // With `lo_open` the low end itself is refused: a canvas length of 0 fails, while a tick length
  // of 0 passes. The high end is accepted in both cases.
  bool contains(double v) const { return std::isfinite(v) && (lo_open ? v > lo : v >= lo) && v <= hi; }
  std::string text() const {
    // Writes the range as an interval, where a round bracket tells the user that the low end is
    // not allowed and a square one that it is.
    return "a finite number in " + std::string(lo_open ? "(" : "[") + core::format_shortest(lo) + ", " +
           core::format_shortest(hi) + "]";
  }
};

constexpr Bounds kCanvasLength{0.0, 10000.0, true};  // points: about 139 inches
constexpr Bounds kFontSize{0.0, 500.0, true};
constexpr Bounds kTickLength{0.0, 1000.0, false};
constexpr Bounds kOpacity{0.0, 1.0, false};
constexpr Bounds kLabelNumber{0.0, 1e9, false};  // written into the experiment label

bool fail_bounds(yaml::Reader& r, const yaml::Node& n, double v, const Bounds& b) {
  return r.fail(n, "invalid value: " + core::format_shortest(v) + ", expected " + b.text());
}

// A number field read as f64 and refused outside `b`.
template <class T>
auto bounded(double T::*member, Bounds b) {
  // Member pointer and bounds are captured by value because the returned reader is stored in a
  // static record and outlives this call. The number is assigned only once it has passed, so a
  // refused one leaves the field as it was.
  return [member, b](yaml::Reader& r, const yaml::Node& n, T& out) {
    double v = 0.0;
    if (!yaml::read_value(r, n, v)) return false;
    if (!b.contains(v)) return fail_bounds(r, n, v, b);
    out.*member = v;
    return true;
  };
}

// The names accepted for each closed setting; a value must be added here before the configuration
// can use it.
constexpr std::string_view kThemes[] = {"tarvelin2026"};
constexpr std::string_view kTickDirections[] = {"in", "out"};
constexpr std::string_view kCorrOrders[] = {"group_base"};
constexpr std::string_view kCorrColourMaps[] = {"RdBu_r"};

}  // namespace

// Each overload returns a reference to a function-local static, which is built on first use and
// stays valid for the rest of the program.
const ColorReader& yaml_describe(yaml::Tag<Color>) {
  static const ColorReader r;
  return r;
}
const NameMapReader<Color>& yaml_describe(yaml::Tag<std::map<std::string, Color>>) {
  static const NameMapReader<Color> r;
  return r;
}
// Declared ahead of its definition, which follows the record of ChannelConfig further down.
const NameMapReader<ChannelConfig>& yaml_describe(yaml::Tag<std::map<std::string, ChannelConfig>>);

// Both lengths must lie above 0 and at most 10000 points; they are checked one by one, with no
// limit on their ratio.
const yaml::Record<FigureConfig>& yaml_describe(yaml::Tag<FigureConfig>) {
  static const auto r = yaml::record<FigureConfig>("struct FigureConfig")
                            .custom("width", yaml::Presence::Defaulted, bounded(&FigureConfig::width, kCanvasLength))
                            .custom("height", yaml::Presence::Defaulted, bounded(&FigureConfig::height, kCanvasLength))
          .over_current();
  return r;
}

// The three sizes share one range but are independent: a tick size larger than the label size is
// accepted.
const yaml::Record<FontConfig>& yaml_describe(yaml::Tag<FontConfig>) {
  static const auto r =
      yaml::record<FontConfig>("struct FontConfig")
          .custom("size", yaml::Presence::Defaulted, bounded(&FontConfig::size, kFontSize))
          .custom("label_size", yaml::Presence::Defaulted, bounded(&FontConfig::label_size, kFontSize))
          .custom("tick_size", yaml::Presence::Defaulted, bounded(&FontConfig::tick_size, kFontSize))
          .over_current();
  return r;
}

// A length of 0 is allowed for either kind of tick. The two are not compared, so minor ticks may
// be longer than major ones.
const yaml::Record<AxesConfig>& yaml_describe(yaml::Tag<AxesConfig>) {
  static const auto r =
      yaml::record<AxesConfig>("struct AxesConfig")
          .custom("tick_direction", yaml::Presence::Defaulted,
                  yaml::closed_name(&AxesConfig::tick_direction, kTickDirections, "tick direction"))
          .field("show_top_ticks", &AxesConfig::show_top_ticks, yaml::defaulted)
          .field("show_right_ticks", &AxesConfig::show_right_ticks, yaml::defaulted)
          .custom("tick_length", yaml::Presence::Defaulted, bounded(&AxesConfig::tick_length, kTickLength))
          .custom("minor_tick_length", yaml::Presence::Defaulted, bounded(&AxesConfig::minor_tick_length, kTickLength))
          .over_current();
  return r;
}

// Opacity takes both ends, from 0 for invisible to 1 for solid, so a percentage such as 30 is
// refused.
const yaml::Record<GridConfig>& yaml_describe(yaml::Tag<GridConfig>) {
  static const auto r = yaml::record<GridConfig>("struct GridConfig")
                            .field("show", &GridConfig::show, yaml::defaulted)
                            .field("color", &GridConfig::color, yaml::defaulted)
                            .custom("alpha", yaml::Presence::Defaulted, bounded(&GridConfig::alpha, kOpacity))
          .over_current();
  return r;
}

// Energy and luminosity may be 0 but not negative. They only have to be printable in the label,
// hence the wide upper limit.
const yaml::Record<ExperimentConfig>& yaml_describe(yaml::Tag<ExperimentConfig>) {
  static const auto r =
      yaml::record<ExperimentConfig>("struct ExperimentConfig")
          .field("name", &ExperimentConfig::name, yaml::defaulted)
          .field("status", &ExperimentConfig::status, yaml::defaulted)
          .custom("sqrt_s_tev", yaml::Presence::Defaulted, bounded(&ExperimentConfig::sqrt_s_tev, kLabelNumber))
          .custom("lumi_fb_inv", yaml::Presence::Defaulted, bounded(&ExperimentConfig::lumi_fb_inv, kLabelNumber))
          .over_current();
  return r;
}

const yaml::Record<ColorsConfig>& yaml_describe(yaml::Tag<ColorsConfig>) {
  static const auto r = yaml::record<ColorsConfig>("struct ColorsConfig")
                            .field("observed", &ColorsConfig::observed, yaml::defaulted)
                            .field("expected", &ColorsConfig::expected, yaml::defaulted)
                            .field("band_1sigma", &ColorsConfig::band_1sigma, yaml::defaulted)
                            .field("band_2sigma", &ColorsConfig::band_2sigma, yaml::defaulted)
                            .field("signal", &ColorsConfig::signal, yaml::defaulted)
                            .field("positive_pull", &ColorsConfig::positive_pull, yaml::defaulted)
                            .field("negative_pull", &ColorsConfig::negative_pull, yaml::defaulted)
          .over_current();
  return r;
}

const yaml::Record<OutputConfig>& yaml_describe(yaml::Tag<OutputConfig>) {
  static const auto r =
      yaml::record<OutputConfig>("struct OutputConfig")
          .field("format", &OutputConfig::format, yaml::defaulted)
          .custom("dpi", yaml::Presence::Defaulted,
                  [](yaml::Reader& r, const yaml::Node& n, OutputConfig& o) {
                    // Goes through read_u32 so that a negative or oversized resolution is named as
                    // such in the message. Zero passes that reader and needs its own check.
                    if (!read_u32(r, n, o.dpi)) return false;
                    // A raster of no pixels.
                    if (o.dpi == 0) return r.fail(n, "invalid value: integer `0`, expected a resolution of at least 1");
                    return true;
                  })
          .custom("page_size", yaml::Presence::Defaulted,
                  [](yaml::Reader& r, const yaml::Node& n, OutputConfig& o) {
                    // Read into a local so that `page_size` changes only after the limits below
                    // have been checked.
                    std::pair<double, double> page{0.0, 0.0};
                    // Uses the reader without the low-below-high rule, because a page may be wider
                    // than it is high: [842, 595] is as good as [595, 842].
                    if (!read_two_numbers(r, n, page)) return false;
                    // Wider than the margins on both sides, no larger than a PDF page may be.
                    if (!(page.first > 72.0 && page.second > 72.0 && page.first <= 14400.0 &&
                          page.second <= 14400.0)) {
                      // 72 itself is refused and 14400 accepted, for width and height alike: [72,
                      // 500] fails on its width although its height is fine.
                      return r.fail(n, "invalid value: [" + core::format_shortest(page.first) + ", " +
                                           core::format_shortest(page.second) +
                                           "], expected a page width and height in points above 72 and at most 14400");
                    }
                    o.page_size = page;
                    return true;
                  })
          .over_current();
  return r;
}

const yaml::Record<DistributionsConfig>& yaml_describe(yaml::Tag<DistributionsConfig>) {
  static const auto r = yaml::record<DistributionsConfig>("struct DistributionsConfig")
                            .field("show_mc_band", &DistributionsConfig::show_mc_band, yaml::defaulted)
                            .field("show_stat_band", &DistributionsConfig::show_stat_band, yaml::defaulted)
                            .field("band_hatch", &DistributionsConfig::band_hatch, yaml::defaulted)
                            .field("x_label", &DistributionsConfig::x_label, yaml::defaulted)
                            .custom("ratio_y_range", yaml::Presence::Defaulted,
                                    [](yaml::Reader& r, const yaml::Node& n, DistributionsConfig& o) {
                                      // Reads straight into the field, so an inverted range such
                                      // as [1.5, 0.5] is already stored when it is refused; the
                                      // failed read then yields an error.
                                      return read_pair(r, n, o.ratio_y_range);
                                    })
          .over_current();
  return r;
}

const yaml::Record<RankingConfig>& yaml_describe(yaml::Tag<RankingConfig>) {
  static const auto r = yaml::record<RankingConfig>("struct RankingConfig")
                            .field("top_n", &RankingConfig::top_n, yaml::defaulted)
                            .field("poi_label", &RankingConfig::poi_label, yaml::defaulted)
          .over_current();
  return r;
}

const yaml::Record<PullsConfig>& yaml_describe(yaml::Tag<PullsConfig>) {
  static const auto r =
      yaml::record<PullsConfig>("struct PullsConfig").field("max_nps", &PullsConfig::max_nps, yaml::defaulted)
          .over_current();
  return r;
}

// `order` and `cmap` each have a single accepted name at present, so these keys can only confirm
// that choice; `top_n` is an ordinary field.
const yaml::Record<CorrConfig>& yaml_describe(yaml::Tag<CorrConfig>) {
  static const auto r = yaml::record<CorrConfig>("struct CorrConfig")
                            .custom("order", yaml::Presence::Defaulted,
                                    yaml::closed_name(&CorrConfig::order, kCorrOrders, "correlation order"))
                            .custom("cmap", yaml::Presence::Defaulted,
                                    yaml::closed_name(&CorrConfig::cmap, kCorrColourMaps, "colour map"))
                            .field("top_n", &CorrConfig::top_n, yaml::defaulted)
                            .over_current();
  return r;
}

// The one record here without over_current: NameMapReader hands it a fresh ChannelConfig for each
// name, so there are no base settings to lay the entry over.
const yaml::Record<ChannelConfig>& yaml_describe(yaml::Tag<ChannelConfig>) {
  static const auto r =
      yaml::record<ChannelConfig>("struct ChannelConfig").field("blinded", &ChannelConfig::blinded, yaml::defaulted);
  return r;
}

const NameMapReader<ChannelConfig>& yaml_describe(yaml::Tag<std::map<std::string, ChannelConfig>>) {
  static const NameMapReader<ChannelConfig> r;
  return r;
}

// The root record ties the sections together. `theme` and `palette` are checked against closed
// lists here, while each section applies the limits of its own record. Names in `sample_colors`
// and `channels` are accepted as written, since nothing at this point knows what will be drawn;
// unknown_config_name compares them with the drawn names.
const yaml::Record<VizConfig>& yaml_describe(yaml::Tag<VizConfig>) {
  static const auto r =
      yaml::record<VizConfig>("struct VizConfig")
          .custom("theme", yaml::Presence::Defaulted, yaml::closed_name(&VizConfig::theme, kThemes, "theme"))
          .field("figure", &VizConfig::figure, yaml::defaulted)
          .field("font", &VizConfig::font, yaml::defaulted)
          .field("axes", &VizConfig::axes, yaml::defaulted)
          .field("grid", &VizConfig::grid, yaml::defaulted)
          .field("experiment", &VizConfig::experiment, yaml::defaulted)
          .field("colors", &VizConfig::colors, yaml::defaulted)
          .custom("palette", yaml::Presence::Defaulted,
                  yaml::closed_name(&VizConfig::palette, kPaletteNames, "palette"))
          .field("sample_colors", &VizConfig::sample_colors, yaml::defaulted)
          .field("channels", &VizConfig::channels, yaml::defaulted)
          .field("output", &VizConfig::output, yaml::defaulted)
          .field("distributions", &VizConfig::distributions, yaml::defaulted)
          .field("ranking", &VizConfig::ranking, yaml::defaulted)
          .field("pulls", &VizConfig::pulls, yaml::defaulted)
          .field("corr", &VizConfig::corr, yaml::defaulted)
          .over_current();
  return r;
}

yaml::ReadResult<VizConfig> load_viz_config(std::optional<std::string_view> text, const VizConfig& base) {
  // No text at all means no configuration was given, which is no error: the base is returned
  // unchanged.
  if (!text) return base;
  // Nothing this document reads nests more than four levels, so the
  // 128-level read limit can never be reached; the load limit is widened to
  // the loader's own bound instead.
  yaml::LoadOptions options = yaml::config_load_options();
  // Set after config_load_options, so the other options it chooses stay in force and only the
  // depth limit is replaced.
  options.max_depth = yaml::kMaxYamlDepth;
  auto doc = yaml::load_yaml_document(*text, options);
  // Text that does not load as YAML stops here with the loader's error converted to the read error
  // type, so callers handle one kind of failure for both steps.
  if (!doc) return std::unexpected(yaml::document_error(doc.error()));
  // The base is taken by const reference and the outcome returned as a separate value, so a failed
  // read leaves the caller's base untouched.
  return yaml::read_root<VizConfig>(*doc, base);
}

}  // namespace qx::viz
