#include "viz_render/dispatch.hpp"

#include <array>
#include <utility>

#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

using Renderer = RenderResult<std::string> (*)(std::string_view json, const VizConfig& config);

// Reads the record with its whole-text reader, then draws it.
template <class Record, RenderResult<std::string> (*Plot)(const Record&, const VizConfig&)>
RenderResult<std::string> read_and_plot(std::string_view json, const VizConfig& config) {
  auto record = Record::deserialize(json);
  if (!record) return fail(RenderError::from_reading(record.error()));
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
