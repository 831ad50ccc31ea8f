#include "viz_render/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "viz_render/element_limit.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

using Renderer = RenderResult<std::string> (*)(std::string_view json, const VizConfig& config);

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
    cells += static_cast<std::size_t>(
        std::count_if(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(n, row.size())),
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

// Reads the record with its whole-text reader, then draws it.
template <class Record, RenderResult<std::string> (*Plot)(const Record&, const VizConfig&)>
RenderResult<std::string> read_and_plot(std::string_view json, const VizConfig& config) {
  auto record = Record::deserialize(json);
  if (!record) return fail(RenderError::from_reading(record.error()));
  if (ElementLimit* limit = ElementLimit::current()) {
    limit->set_subject(what_draws(*record));
    if (const std::size_t least = least_elements(*record); least > limit->max_elements()) {
      return fail(limit->refuse(least));
    }
  }
  return Plot(*record, config);
}

constexpr std::array<std::pair<std::string_view, Renderer>, 20> kKinds{{
    {"pie", &read_and_plot<viz::PieArtifact, plot_pie>},
    {"corr", &read_and_plot<viz::CorrArtifact, plot_corr>},
    {"pulls", &read_and_plot<viz::PullsArtifact, plot_pulls>},
    {"gammas", &read_and_plot<viz::GammasArtifact, plot_gammas>},
    {"yields", &read_and_plot<viz::YieldsArtifact, plot_yields>},
    {"ranking", &read_and_plot<viz::RankingArtifact, plot_ranking>},
    {"profile", &read_and_plot<viz::ProfileCurveArtifact, plot_profile>},
    {"summary", &read_and_plot<viz::SummaryArtifact, plot_summary>},
    {"contour", &read_and_plot<viz::ContourArtifact, plot_contour>},
    {"morphing", &read_and_plot<viz::MorphingArtifact, plot_morphing>},
    {"cls", &read_and_plot<viz::ClsCurveArtifact, plot_cls>},
    {"cls_curve", &read_and_plot<viz::ClsCurveArtifact, plot_cls>},
    {"injection", &read_and_plot<viz::InjectionArtifact, plot_injection>},
    {"separation", &read_and_plot<viz::SeparationArtifact, plot_separation>},
    {"uncertainty", &read_and_plot<viz::UncertaintyBreakdownArtifact, plot_uncertainty>},
    {"significance", &read_and_plot<viz::SignificanceScanArtifact, plot_significance>},
    {"distributions", &read_and_plot<viz::DistributionsArtifact, plot_distributions>},
    {"response_matrix", &read_and_plot<viz::ResponseMatrixArtifact, plot_response_matrix>},
    {"unfolded_spectrum", &read_and_plot<viz::UnfoldedSpectrumArtifact, plot_unfolding>},
    {"unfolding", &read_and_plot<viz::UnfoldedSpectrumArtifact, plot_unfolding>},
}};

}  // namespace

RenderResult<std::string> render_artifact_svg(std::string_view json, std::string_view kind,
                                              const viz::VizConfig& config) {
  for (const auto& [name, render] : kKinds) {
    if (name == kind) return render(json, config);
  }
  return fail(RenderError::unknown_kind(std::string(kind)));
}

}  // namespace qx::viz_render
