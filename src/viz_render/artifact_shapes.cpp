// The count checks of the artifacts, one function per kind.
#include "viz_render/artifact_shapes.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace qx::viz_render {

namespace {

std::string count_text(std::size_t n, std::string_view unit = "entry") {
  const std::string plural = unit == "entry" ? "entries" : std::string(unit) + "s";
  return std::to_string(n) + " " + (n == 1 ? std::string(unit) : plural);
}

// Collects the first disagreement of one artifact.
class ArtifactShape {
 public:
  explicit ArtifactShape(std::string_view kind) : kind_(kind) {}

  // Where the lists checked next belong ("channel 'SR'"); empty: the
  // artifact itself.
  void at(std::string where) { where_ = std::move(where); }

  // `list` must have `need` entries; `reference` says where that count comes
  // from ("`parameter_names` has 7 entries (one row per name)").
  void count(std::string_view list, std::size_t have, std::size_t need, const std::string& reference,
             std::string_view unit = "entry") {
    if (problem_ || have == need) return;
    problem_ = prefix() + "`" + std::string(list) + "` has " + count_text(have, unit) + ", but " + reference;
  }

  // A free-form disagreement.
  void fail(const std::string& text) {
    if (!problem_) problem_ = prefix() + text;
  }

  bool failed() const { return problem_.has_value(); }
  std::optional<std::string> result() && { return std::move(problem_); }

 private:
  std::string prefix() const {
    return "the " + std::string(kind_) + " artifact" + (where_.empty() ? "" : ", " + where_) + ": ";
  }

  std::string_view kind_;
  std::string where_;
  std::optional<std::string> problem_;
};

// "`{list}` has n entries"
std::string list_count(std::string_view list, std::size_t n) { return "`" + std::string(list) + "` has " + count_text(n); }

// Every column list as long as `points` (the builder writes both forms).
template <class Artifact>
void columns_match_points(ArtifactShape& s, const Artifact& a, std::initializer_list<std::pair<const char*, std::size_t>> cols) {
  const std::string ref = list_count("points", a.points.size()) + " (one value per point)";
  for (const auto& [name, size] : cols) s.count(name, size, a.points.size(), ref);
}

// A square matrix of n rows of n values.
void square_rows(ArtifactShape& s, std::string_view name, const std::vector<std::vector<double>>& m, std::size_t n,
            const std::string& reference) {
  s.count(name, m.size(), n, reference, "row");
  for (std::size_t i = 0; i < m.size() && !s.failed(); ++i) {
    s.count(std::string(name) + "[" + std::to_string(i) + "]", m[i].size(), n, reference);
  }
}

}  // namespace

std::optional<std::string> artifact_shape_problem(const viz::CorrArtifact& a) {
  ArtifactShape s("corr");
  const std::size_t n = a.parameter_names.size();
  const std::string ref = list_count("parameter_names", n) + " (one row and one column per name)";
  square_rows(s, "corr", a.corr, n, ref);
  if (a.covariance) square_rows(s, "covariance", *a.covariance, n, ref);
  if (a.total_parameters && *a.total_parameters < n) {
    s.fail("`total_parameters` is " + std::to_string(*a.total_parameters) + ", fewer than the " + std::to_string(n) +
           " parameters it shows");
  }
  if (a.poi_name && std::find(a.parameter_names.begin(), a.parameter_names.end(), *a.poi_name) ==
                        a.parameter_names.end()) {
    s.fail("`poi_name` '" + *a.poi_name + "' is none of its " + std::to_string(n) + " `parameter_names`");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::RankingArtifact& a) {
  ArtifactShape s("ranking");
  const std::string ref = list_count("names", a.names.size()) + " (one value per name)";
  for (const auto& [name, list] :
       {std::pair{"delta_mu_up", &a.delta_mu_up}, std::pair{"delta_mu_down", &a.delta_mu_down},
        std::pair{"pull", &a.pull}, std::pair{"constraint", &a.constraint}}) {
    s.count(name, list->size(), a.names.size(), ref);
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ProfileCurveArtifact& a) {
  ArtifactShape s("profile");
  columns_match_points(s, a, {{"mu_values", a.mu_values.size()},
                              {"q_mu_values", a.q_mu_values.size()},
                              {"twice_delta_nll", a.twice_delta_nll.size()}});
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ClsCurveArtifact& a) {
  ArtifactShape s("cls");
  columns_match_points(s, a, {{"mu_values", a.mu_values.size()}, {"cls_obs", a.cls_obs.size()}});
  for (std::size_t k = 0; k < a.cls_exp.size(); ++k) {
    s.count("cls_exp[" + std::to_string(k) + "]", a.cls_exp[k].size(), a.points.size(),
            list_count("points", a.points.size()) + " (one value per point)");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::InjectionArtifact& a) {
  ArtifactShape s("injection");
  columns_match_points(s, a, {{"mu_injected_values", a.mu_injected_values.size()},
                              {"mu_hat_mean_values", a.mu_hat_mean_values.size()},
                              {"mu_hat_std_values", a.mu_hat_std_values.size()}});
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::SignificanceScanArtifact& a) {
  ArtifactShape s("significance");
  columns_match_points(s, a, {{"scan_values", a.scan_values.size()},
                              {"p0_values", a.p0_values.size()},
                              {"z_obs_values", a.z_obs_values.size()},
                              {"z_exp_values", a.z_exp_values.size()}});
  if (!a.points.empty() && a.best_index >= a.points.size()) {
    s.fail("`best_index` is " + std::to_string(a.best_index) + ", but " + list_count("points", a.points.size()));
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ContourArtifact& a) {
  ArtifactShape s("contour");
  for (std::size_t k = 0; k < a.contours.size(); ++k) {
    const viz::ContourLine& line = a.contours[k];
    s.at("contour " + std::to_string(k) + " ('" + line.cl_label + "')");
    s.count("y", line.y.size(), line.x.size(), list_count("x", line.x.size()) + " (one y per x)");
  }
  s.at("");
  const auto& grid = a.twice_delta_nll_grid;
  if (!grid.empty()) {
    // Either level may run over x_values; the other runs over y_values.
    const std::size_t nx = a.x_values.size();
    const std::size_t ny = a.y_values.size();
    const std::size_t inner = grid.size() == nx ? ny : nx;
    if (grid.size() != nx && grid.size() != ny) {
      s.fail("`twice_delta_nll_grid` has " + count_text(grid.size(), "row") + ", but " + list_count("x_values", nx) + " and " +
             list_count("y_values", ny) + " (one row per value of either)");
    }
    for (std::size_t i = 0; i < grid.size() && !s.failed(); ++i) {
      if (grid[i].size() == inner || (nx == ny && grid[i].size() == nx)) continue;
      s.fail("`twice_delta_nll_grid[" + std::to_string(i) + "]` has " + count_text(grid[i].size()) + ", but the grid's " +
             "other axis has " + std::to_string(inner) + " values");
    }
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::MorphingArtifact& a) {
  ArtifactShape s("morphing");
  const std::size_t bins = a.bin_edges.empty() ? 0 : a.bin_edges.size() - 1;
  const std::string ref = list_count("bin_edges", a.bin_edges.size()) + ", so " + count_text(bins, "bin");
  s.count("interpolated", a.interpolated.size(), bins, ref);
  for (std::size_t i = 0; i < a.templates.size(); ++i) {
    s.count("templates[" + std::to_string(i) + "].bin_contents", a.templates[i].bin_contents.size(), bins, ref);
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::SeparationArtifact& a) {
  ArtifactShape s("separation");
  for (const viz::SeparationChannelArtifact& ch : a.channels) {
    s.at("channel '" + ch.channel_name + "'");
    const std::size_t n = ch.signal_shape.size();
    const std::string ref = list_count("signal_shape", n) + " (one value per bin)";
    s.count("background_shape", ch.background_shape.size(), n, ref);
    if (!ch.bin_edges.empty()) {
      s.count("bin_edges", ch.bin_edges.size(), n + 1, list_count("signal_shape", n) + " (one edge more than bins)");
    }
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::DistributionsArtifact& a) {
  ArtifactShape s("distributions");
  for (const viz::DistributionsChannelArtifact& ch : a.channels) {
    s.at("channel '" + ch.channel_name + "'");
    const std::size_t bins = ch.bin_edges.empty() ? 0 : ch.bin_edges.size() - 1;
    const std::string ref = list_count("bin_edges", ch.bin_edges.size()) + ", so " + count_text(bins, "bin");
    const auto per_bin = [&](const std::string& name, const std::vector<double>& list) {
      s.count(name, list.size(), bins, ref);
    };
    // A blinded channel may carry no data at all.
    const bool blinded = ch.data_is_blinded.value_or(false);
    for (const auto& [name, list] :
         {std::pair{"data_y", &ch.data_y}, std::pair{"data_yerr_lo", &ch.data_yerr_lo},
          std::pair{"data_yerr_hi", &ch.data_yerr_hi}, std::pair{"ratio_y", &ch.ratio_y},
          std::pair{"ratio_yerr_lo", &ch.ratio_yerr_lo}, std::pair{"ratio_yerr_hi", &ch.ratio_yerr_hi}}) {
      if (!(blinded && list->empty())) per_bin(name, *list);
    }
    per_bin("total_prefit_y", ch.total_prefit_y);
    per_bin("total_postfit_y", ch.total_postfit_y);
    for (std::size_t i = 0; i < ch.samples.size(); ++i) {
      per_bin("samples[" + std::to_string(i) + "].prefit_y", ch.samples[i].prefit_y);
      per_bin("samples[" + std::to_string(i) + "].postfit_y", ch.samples[i].postfit_y);
    }
    for (const auto& [name, band] :
         {std::pair{"mc_band_prefit", &ch.mc_band_prefit}, std::pair{"mc_band_postfit", &ch.mc_band_postfit},
          std::pair{"mc_band_postfit_stat", &ch.mc_band_postfit_stat}, std::pair{"ratio_band", &ch.ratio_band},
          std::pair{"ratio_band_stat", &ch.ratio_band_stat}}) {
      if (!*band) continue;
      per_bin(std::string(name) + ".lo", (*band)->lo);
      per_bin(std::string(name) + ".hi", (*band)->hi);
    }
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ResponseMatrixArtifact& a) {
  ArtifactShape s("response-matrix");
  const std::size_t rows = a.matrix.size();
  const std::size_t cols = rows == 0 ? 0 : a.matrix.front().size();
  for (std::size_t i = 1; i < rows; ++i) {
    s.count("matrix[" + std::to_string(i) + "]", a.matrix[i].size(), cols,
            list_count("matrix[0]", cols) + " (one value per truth bin)");
  }
  if (!a.reco_bin_edges.empty()) {
    s.count("reco_bin_edges", a.reco_bin_edges.size(), rows + 1,
            "`matrix` has " + count_text(rows, "row") + " (one per reconstructed bin)");
  }
  if (!a.truth_bin_edges.empty()) {
    s.count("truth_bin_edges", a.truth_bin_edges.size(), cols + 1, list_count("matrix[0]", cols) + " (one per truth bin)");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::UnfoldedSpectrumArtifact& a) {
  ArtifactShape s("unfolded-spectrum");
  const std::size_t n = a.values.size();
  const std::string ref = list_count("values", n) + " (one per bin)";
  s.count("bins", a.bins.size(), n, ref);
  s.count("errors_total", a.errors_total.size(), n, ref);
  if (n > 0 || !a.bin_edges.empty()) {
    s.count("bin_edges", a.bin_edges.size(), n + 1, list_count("values", n) + " (one edge more than bins)");
  }
  if (!a.truth_values.empty()) s.count("truth_values", a.truth_values.size(), n, ref);
  return std::move(s).result();
}

}  // namespace qx::viz_render
