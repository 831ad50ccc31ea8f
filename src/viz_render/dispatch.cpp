#include "viz_render/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "viz/config/config_names.hpp"
#include "viz_render/artifact_shapes.hpp"
#include "viz_render/element_limit.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

using Renderer = RenderResult<std::string> (*)(std::string_view json, const VizConfig& config);
using Reader = bool (*)(std::string_view json);

// The fewest SVG elements the plot of a record draws, where the record
// alone tells (0 elsewhere): with an element limit in force, a record above
// it is refused before anything is drawn. A correlation matrix draws a
// cell for each finite value of its n x n block.
template <class Record>
std::size_t least_elements(const Record&) {
  return 0;
}

std::size_t least_elements(const viz::CorrArtifact& artifact) {
  const std::size_t n = artifact.parameter_names.size();
  std::size_t cells = 0;
  for (std::size_t i = 0; i < std::min(n, artifact.corr.size()); ++i) {
    const auto& row = artifact.corr[i];
    cells += static_cast<std::size_t>(std::count_if(row.begin(),
                                                    row.begin() + static_cast<std::ptrdiff_t>(std::min(n, row.size())),
                                                    [](double v) { return std::isfinite(v); }));
  }
  return cells;
}

// What a refusal names: the artifact's size where it is what makes a plot
// large.
template <class Record>
std::string what_draws(const Record&) {
  return "the plot";
}

std::string what_draws(const viz::CorrArtifact& artifact) {
  const std::string n = std::to_string(artifact.parameter_names.size());
  return "the " + n + " x " + n + " correlation matrix";
}

std::string what_draws(const viz::DistributionsArtifact& artifact) {
  return "the plot of " + std::to_string(artifact.channels.size()) + " channels";
}

std::string what_draws(const viz::PieArtifact& artifact) {
  return "the plot of " + std::to_string(artifact.channels.size()) + " channels";
}

// The channels and samples a record draws, where the configuration's
// per-channel and per-sample settings apply to it (none elsewhere).
template <class Record>
std::optional<viz::DrawnNames> drawn_names(const Record&) {
  return std::nullopt;
}

template <class Channel, class Sample>
void add_channel(viz::DrawnNames& names, const Channel& channel, const std::vector<Sample>& samples,
                 std::string Sample::*name) {
  names.channels.push_back(channel.channel_name);
  for (const Sample& s : samples) names.samples.push_back(s.*name);
}

std::optional<viz::DrawnNames> drawn_names(const viz::DistributionsArtifact& artifact) {
  viz::DrawnNames names{{}, {}, "the artifact's"};
  for (const auto& ch : artifact.channels) add_channel(names, ch, ch.samples, &viz::DistributionsSampleSeries::name);
  return names;
}

std::optional<viz::DrawnNames> drawn_names(const viz::YieldsArtifact& artifact) {
  viz::DrawnNames names{{}, {}, "the artifact's"};
  for (const auto& ch : artifact.channels) add_channel(names, ch, ch.samples, &viz::YieldsSample::name);
  return names;
}

std::optional<viz::DrawnNames> drawn_names(const viz::PieArtifact& artifact) {
  viz::DrawnNames names{{}, {}, "the artifact's"};
  for (const auto& ch : artifact.channels) add_channel(names, ch, ch.slices, &viz::PieSlice::sample_name);
  return names;
}

std::optional<viz::DrawnNames> drawn_names(const viz::SeparationArtifact& artifact) {
  viz::DrawnNames names{{}, {}, "the artifact's", false};
  for (const auto& ch : artifact.channels) names.channels.push_back(ch.channel_name);
  return names;
}

// The artifacts of parameters name the model's channels under
// bin_parameters; one without the key names none it can be held against
// (a gammas artifact: the channels of its gammas).
std::optional<viz::DrawnNames> channels_of_bins(const std::optional<viz::BinParameters>& bins) {
  if (!bins) return std::nullopt;
  viz::DrawnNames names{{}, {}, "the artifact's", false};
  for (const auto& [channel, parameters] : *bins) names.channels.push_back(channel);
  return names;
}

std::optional<viz::DrawnNames> drawn_names(const viz::GammasArtifact& artifact) {
  if (artifact.bin_parameters) return channels_of_bins(artifact.bin_parameters);
  viz::DrawnNames names{{}, {}, "the artifact's", false};
  for (const auto& e : artifact.entries) {
    if (e.channel) names.channels.push_back(*e.channel);
  }
  return names;
}

std::optional<viz::DrawnNames> drawn_names(const viz::PullsArtifact& artifact) {
  return channels_of_bins(artifact.bin_parameters);
}

std::optional<viz::DrawnNames> drawn_names(const viz::CorrArtifact& artifact) {
  return channels_of_bins(artifact.bin_parameters);
}

std::optional<viz::DrawnNames> drawn_names(const viz::RankingArtifact& artifact) {
  return channels_of_bins(artifact.bin_parameters);
}

// Reads the record with its whole-text reader and refuses a configuration
// that names a channel or sample the record does not have: every kind
// passes here, and each whose record names channels (or samples) is held
// against them.
template <class Record>
RenderResult<Record> read_record(std::string_view json, const VizConfig& config) {
  auto record = Record::deserialize(json);
  if (!record) return fail(RenderError::from_reading(record.error()));
  if (auto problem = artifact_shape_problem(*record)) return fail(RenderError::layout(std::move(*problem)));
  if (const auto names = drawn_names(*record)) {
    if (auto unknown = viz::unknown_config_name(config, *names)) return fail(RenderError::config(std::move(*unknown)));
  }
  return std::move(*record);
}

// Reads the record, then draws it.
template <class Record, RenderResult<std::string> (*Plot)(const Record&, const VizConfig&)>
RenderResult<std::string> read_and_plot(std::string_view json, const VizConfig& config) {
  auto record = read_record<Record>(json, config);
  if (!record) return fail(std::move(record.error()));
  if (ElementLimit* limit = ElementLimit::current()) {
    limit->set_subject(what_draws(*record));
    if (const std::size_t least = least_elements(*record); least > limit->max_elements()) {
      return fail(limit->refuse(least));
    }
  }
  return Plot(*record, config);
}

// Reads the record, then draws it as pages.
template <class Record, RenderResult<std::vector<std::string>> (*Pages)(const Record&, const VizConfig&)>
RenderResult<std::vector<std::string>> read_and_page(std::string_view json, const VizConfig& config) {
  auto record = read_record<Record>(json, config);
  if (!record) return fail(std::move(record.error()));
  if (ElementLimit* limit = ElementLimit::current()) limit->set_subject(what_draws(*record));
  return Pages(*record, config);
}

// Whether the text reads whole as the record of one kind.
template <class Record>
bool reads_as(std::string_view json) {
  return Record::deserialize(json).has_value();
}

struct KindEntry {
  std::string_view name;
  Renderer render;
  Reader reads;
};

constexpr std::array<KindEntry, 20> kKinds{{
    {"pie", &read_and_plot<viz::PieArtifact, plot_pie>, &reads_as<viz::PieArtifact>},
    {"corr", &read_and_plot<viz::CorrArtifact, plot_corr>, &reads_as<viz::CorrArtifact>},
    {"pulls", &read_and_plot<viz::PullsArtifact, plot_pulls>, &reads_as<viz::PullsArtifact>},
    {"gammas", &read_and_plot<viz::GammasArtifact, plot_gammas>, &reads_as<viz::GammasArtifact>},
    {"yields", &read_and_plot<viz::YieldsArtifact, plot_yields>, &reads_as<viz::YieldsArtifact>},
    {"ranking", &read_and_plot<viz::RankingArtifact, plot_ranking>, &reads_as<viz::RankingArtifact>},
    {"profile", &read_and_plot<viz::ProfileCurveArtifact, plot_profile>, &reads_as<viz::ProfileCurveArtifact>},
    {"summary", &read_and_plot<viz::SummaryArtifact, plot_summary>, &reads_as<viz::SummaryArtifact>},
    {"contour", &read_and_plot<viz::ContourArtifact, plot_contour>, &reads_as<viz::ContourArtifact>},
    {"morphing", &read_and_plot<viz::MorphingArtifact, plot_morphing>, &reads_as<viz::MorphingArtifact>},
    {"cls", &read_and_plot<viz::ClsCurveArtifact, plot_cls>, &reads_as<viz::ClsCurveArtifact>},
    {"cls_curve", &read_and_plot<viz::ClsCurveArtifact, plot_cls>, &reads_as<viz::ClsCurveArtifact>},
    {"injection", &read_and_plot<viz::InjectionArtifact, plot_injection>, &reads_as<viz::InjectionArtifact>},
    {"separation", &read_and_plot<viz::SeparationArtifact, plot_separation>, &reads_as<viz::SeparationArtifact>},
    {"uncertainty", &read_and_plot<viz::UncertaintyBreakdownArtifact, plot_uncertainty>,
     &reads_as<viz::UncertaintyBreakdownArtifact>},
    {"significance", &read_and_plot<viz::SignificanceScanArtifact, plot_significance>,
     &reads_as<viz::SignificanceScanArtifact>},
    {"distributions", &read_and_plot<viz::DistributionsArtifact, plot_distributions>,
     &reads_as<viz::DistributionsArtifact>},
    {"response_matrix", &read_and_plot<viz::ResponseMatrixArtifact, plot_response_matrix>,
     &reads_as<viz::ResponseMatrixArtifact>},
    {"unfolded_spectrum", &read_and_plot<viz::UnfoldedSpectrumArtifact, plot_unfolding>,
     &reads_as<viz::UnfoldedSpectrumArtifact>},
    {"unfolding", &read_and_plot<viz::UnfoldedSpectrumArtifact, plot_unfolding>,
     &reads_as<viz::UnfoldedSpectrumArtifact>},
}};

// A kind as the command line names it.
std::string shown_kind(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// An artifact of another kind given where `asked` was asked for fails on a
// field of the asked record, which alone does not tell the user what went
// wrong: the message then names the kind the text does read as.
RenderError name_the_kind_found(std::string_view json, const KindEntry& asked, RenderError error) {
  const core::JsonError* reading = error.as_json();
  if (!reading) return error;
  std::vector<Reader> seen;
  std::string found;
  for (const auto& other : kKinds) {
    if (other.reads == asked.reads || std::find(seen.begin(), seen.end(), other.reads) != seen.end()) continue;
    seen.push_back(other.reads);
    if (!other.reads(json)) continue;
    found += (found.empty() ? "" : " or ") + shown_kind(other.name);
  }
  if (found.empty()) return error;
  core::JsonError named = *reading;
  const auto article = [](std::string_view word) {
    return std::string(std::string_view("aeiou").find(word.front()) == std::string_view::npos ? "a " : "an ");
  };
  const std::string asked_name = shown_kind(asked.name);
  named.description = "the input is " + article(found) + found + " artifact, not " + article(asked_name) + asked_name +
                      " artifact: " + reading->description;
  return RenderError::deserialization(std::move(named));
}

using Pager = RenderResult<std::vector<std::string>> (*)(std::string_view json, const VizConfig& config);

// The kinds drawn over several pages.
struct PagedKind {
  std::string_view name;
  Pager pages;
};
constexpr std::array<PagedKind, 2> kPagedKinds{{
    {"pulls", &read_and_page<viz::PullsArtifact, plot_pulls_pages>},
    {"gammas", &read_and_page<viz::GammasArtifact, plot_gammas_pages>},
}};

}  // namespace

RenderResult<std::vector<std::string>> render_artifact_pages(std::string_view json, std::string_view kind,
                                                             const viz::VizConfig& config) {
  for (const auto& entry : kPagedKinds) {
    if (entry.name != kind) continue;
    // Errors as the one-document plot gives them (the kind found named).
    auto pages = entry.pages(json, config);
    if (pages || pages.error().kind() != RenderError::Kind::Deserialization) return pages;
    auto svg = render_artifact_svg(json, kind, config);
    if (!svg) return fail(std::move(svg.error()));
    return std::vector<std::string>{std::move(*svg)};
  }
  auto svg = render_artifact_svg(json, kind, config);
  if (!svg) return fail(std::move(svg.error()));
  return std::vector<std::string>{std::move(*svg)};
}

RenderResult<std::string> render_artifact_svg(std::string_view json, std::string_view kind,
                                              const viz::VizConfig& config) {
  for (const auto& entry : kKinds) {
    if (entry.name != kind) continue;
    auto svg = entry.render(json, config);
    if (svg || svg.error().kind() != RenderError::Kind::Deserialization) return svg;
    return fail(name_the_kind_found(json, entry, std::move(svg.error())));
  }
  return fail(RenderError::unknown_kind(std::string(kind)));
}

}  // namespace qx::viz_render
