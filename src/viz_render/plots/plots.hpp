// One plot function per artifact kind. Each takes its record and the
// configuration (both read only) and returns the SVG document text, or a
// RenderError: Font when the embedded faces cannot be parsed, Layout when a
// list is shorter than the plot needs. A record with nothing to draw gives
// the plot's 100 x 50 placeholder document.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz/records/cls_record.hpp"
#include "viz/records/contour_record.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/gammas_record.hpp"
#include "viz/records/injection_record.hpp"
#include "viz/records/morphing_record.hpp"
#include "viz/records/pie_record.hpp"
#include "viz/records/profile_record.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/separation_record.hpp"
#include "viz/records/significance_record.hpp"
#include "viz/records/summary_record.hpp"
#include "viz/records/uncertainty_record.hpp"
#include "viz/records/unfolding_record.hpp"
#include "viz/records/yields_record.hpp"
#include "viz_render/layout/axes.hpp"
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

using viz::VizConfig;

RenderResult<std::string> plot_yields(const viz::YieldsArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_distributions(const viz::DistributionsArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_pulls(const viz::PullsArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_corr(const viz::CorrArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_ranking(const viz::RankingArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_gammas(const viz::GammasArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_uncertainty(const viz::UncertaintyBreakdownArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_profile(const viz::ProfileCurveArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_cls(const viz::ClsCurveArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_contour(const viz::ContourArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_significance(const viz::SignificanceScanArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_summary(const viz::SummaryArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_pie(const viz::PieArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_separation(const viz::SeparationArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_injection(const viz::InjectionArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_morphing(const viz::MorphingArtifact& artifact, const VizConfig& config);
// The outline of one histogram of `bins` bins: per bin its left and right
// edge at the bin's value, so neighbouring bins meet in a vertical riser.
std::vector<Point> step_outline_points(std::span<const double> edges, std::span<const double> values, std::size_t bins,
                                       const Axis& x, const Axis& y, const PlotRect& rect);

// A list plot laid out over pages (output.page_size; see page_rows) as one
// document per page; one document when it fits one page. The plot_ function
// of the kind draws the same pages one under another in one document.
RenderResult<std::vector<std::string>> plot_pulls_pages(const viz::PullsArtifact& artifact, const VizConfig& config);
RenderResult<std::vector<std::string>> plot_gammas_pages(const viz::GammasArtifact& artifact, const VizConfig& config);

RenderResult<std::string> plot_response_matrix(const viz::ResponseMatrixArtifact& artifact, const VizConfig& config);
RenderResult<std::string> plot_unfolding(const viz::UnfoldedSpectrumArtifact& artifact, const VizConfig& config);

}  // namespace qx::viz_render
