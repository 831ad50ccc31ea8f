// The count checks of the artifacts, one function per kind.
#include "viz_render/artifact_shapes.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include "viz/corr_filter.hpp"

namespace qx::viz_render {

namespace {

// Gives "1 entry", "0 entries" or "3 rows": only the unit "entry" has an irregular plural, any
// other unit just takes an "s".
std::string shape_count_text(std::size_t n, std::string_view unit = "entry") {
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
    // The first problem wins: once one is stored, later checks change nothing, so the order of the
    // calls decides which disagreement is reported. The message is put together only on a
    // mismatch.
    if (problem_ || have == need) return;
    problem_ = prefix() + "`" + std::string(list) + "` has " + shape_count_text(have, unit) + ", but " + reference;
  }

  // A list that may be left empty (a curve not drawn, a value not given),
  // but not be of another length.
  void count_or_empty(std::string_view list, std::size_t have, std::size_t need, const std::string& reference) {
    // Zero entries pass whatever `need` is; any other length goes through the strict check.
    if (have != 0) count(list, have, need, reference);
  }

  // A free-form disagreement.
  void fail(const std::string& text) {
    if (!problem_) problem_ = prefix() + text;
  }

  bool failed() const { return problem_.has_value(); }
  // Callable only on an rvalue, as in `std::move(s).result()`, because it moves the stored text
  // out and ends the use of the collector.
  std::optional<std::string> result() && { return std::move(problem_); }

 private:
  // With kind "separation" and `at("channel 'SR'")` this gives "the separation artifact, channel
  // 'SR': "; without a place the part after the comma is left out.
  std::string prefix() const {
    return "the " + std::string(kind_) + " artifact" + (where_.empty() ? "" : ", " + where_) + ": ";
  }

  // Only a view, so the text given to the constructor must outlive the collector; the callers here
  // pass string literals.
  std::string_view kind_;
  std::string where_;
  std::optional<std::string> problem_;
};

// "`{list}` has n entries"
std::string list_count(std::string_view list, std::size_t n) {
  return "`" + std::string(list) + "` has " + shape_count_text(n);
}

// Every list of `cols` as long as the first (the x values of a curve), or
// empty (a curve not drawn); the record form (`points`) is not drawn from.
void columns_match(ArtifactShape& s, std::initializer_list<std::pair<const char*, std::size_t>> cols) {
  // The first pair is the reference and is read unconditionally, so `cols` must not be empty. With
  // 5 `mu_values` and 4 `cls_obs` the text ends "`cls_obs` has 4 entries, but `mu_values` has 5
  // entries (one value per mu_values entry)".
  const auto& [x, n] = *cols.begin();
  const std::string ref = list_count(x, n) + " (one value per " + std::string(x) + " entry)";
  for (auto it = cols.begin() + 1; it != cols.end(); ++it) s.count_or_empty(it->first, it->second, n, ref);
}

}  // namespace

// The comparison of the matrix with the names is left to `viz::check_corr_shape`, whose error text
// becomes the problem behind the usual prefix. The count of parameters is looked at afterwards and
// is reported only if the matrix itself agreed.
std::optional<std::string> artifact_shape_problem(const viz::CorrArtifact& a) {
  ArtifactShape s("corr");
  const std::size_t n = a.parameter_names.size();
  if (n == 0) return std::nullopt;  // drawn as the placeholder
  if (auto shape = viz::check_corr_shape(a); !shape) s.fail(shape.error().payload_text());
  // The total is optional and may exceed the names shown, as when 7 of 40 parameters are shown,
  // but 5 with 7 names contradicts itself.
  if (a.total_parameters && *a.total_parameters < n) {
    s.fail("`total_parameters` is " + std::to_string(*a.total_parameters) + ", fewer than the " + std::to_string(n) +
           " parameters it shows");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::RankingArtifact& a) {
  ArtifactShape s("ranking");
  if (a.names.empty()) return std::nullopt;  // drawn as the placeholder
  const std::string ref = list_count("names", a.names.size()) + " (one value per name)";
  // The pairs hold pointers, so the vectors are not copied into the temporary list. All four lists
  // are required: an empty one beside filled `names` is a disagreement.
  for (const auto& [name, list] :
       {std::pair{"delta_mu_up", &a.delta_mu_up}, std::pair{"delta_mu_down", &a.delta_mu_down},
        std::pair{"pull", &a.pull}, std::pair{"constraint", &a.constraint}}) {
    s.count(name, list->size(), a.names.size(), ref);
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ProfileCurveArtifact& a) {
  ArtifactShape s("profile");
  // Returning here also lets through a filled `twice_delta_nll` without `mu_values`, since the
  // placeholder uses neither.
  if (a.mu_values.empty()) return std::nullopt;  // drawn as the placeholder
  columns_match(s, {{"mu_values", a.mu_values.size()}, {"twice_delta_nll", a.twice_delta_nll.size()}});
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ClsCurveArtifact& a) {
  ArtifactShape s("cls");
  const std::size_t n = a.mu_values.size();
  if (n == 0) return std::nullopt;  // drawn as the placeholder
  columns_match(s, {{"mu_values", n}, {"cls_obs", a.cls_obs.size()}});
  // Each expected curve is held against the same x count as the observed one and may be left empty
  // on its own; the index in the name tells which curve is off.
  for (std::size_t k = 0; k < a.cls_exp.size(); ++k) {
    s.count_or_empty("cls_exp[" + std::to_string(k) + "]", a.cls_exp[k].size(), n,
                     list_count("mu_values", n) + " (one value per mu_values entry)");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::InjectionArtifact& a) {
  ArtifactShape s("injection");
  // `points` decides whether there is anything to draw, while the lengths are compared on the
  // separate column lists.
  if (a.points.empty()) return std::nullopt;  // drawn as the placeholder
  columns_match(s, {{"mu_injected_values", a.mu_injected_values.size()},
                    {"mu_hat_mean_values", a.mu_hat_mean_values.size()},
                    {"mu_hat_std_values", a.mu_hat_std_values.size()}});
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::SignificanceScanArtifact& a) {
  ArtifactShape s("significance");
  const std::size_t n = a.scan_values.size();
  if (n == 0) return std::nullopt;  // drawn as the placeholder
  columns_match(s, {{"scan_values", n},
                    {"p0_values", a.p0_values.size()},
                    {"z_obs_values", a.z_obs_values.size()},
                    {"z_exp_values", a.z_exp_values.size()}});
  // n is at least 1 here, so the valid range is 0 to n - 1; with 20 scan values an index of 20 is
  // already refused.
  if (a.best_index >= n) {
    s.fail("`best_index` is " + std::to_string(a.best_index) + ", but " + list_count("scan_values", n));
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::ContourArtifact& a) {
  ArtifactShape s("contour");
  // Each contour has its own x count, so lengths may differ between contours but not within one.
  // An artifact without contours passes, as the loop never runs.
  for (std::size_t k = 0; k < a.contours.size(); ++k) {
    const viz::ContourLine& line = a.contours[k];
    s.at("contour " + std::to_string(k) + " ('" + line.cl_label + "')");
    // Strict on purpose of the pairing: an empty `y` beside a filled `x` is a disagreement, not a
    // curve left out.
    s.count("y", line.y.size(), line.x.size(), list_count("x", line.x.size()) + " (one y per x)");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::MorphingArtifact& a) {
  ArtifactShape s("morphing");
  // Fewer than two edges enclose no bin. The test also keeps the unsigned subtraction below from
  // wrapping around when there are no edges.
  if (a.bin_edges.size() < 2) return std::nullopt;  // drawn as the placeholder
  // Five edges make four bins, so `interpolated` and the contents of every template must then have
  // four entries.
  const std::size_t bins = a.bin_edges.size() - 1;
  const std::string ref = list_count("bin_edges", a.bin_edges.size()) + ", so " + shape_count_text(bins, "bin");
  s.count("interpolated", a.interpolated.size(), bins, ref);
  for (std::size_t i = 0; i < a.templates.size(); ++i) {
    s.count("templates[" + std::to_string(i) + "].bin_contents", a.templates[i].bin_contents.size(), bins, ref);
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::SeparationArtifact& a) {
  ArtifactShape s("separation");
  for (const viz::SeparationChannelArtifact& ch : a.channels) {
    // Set before any check of the channel, so that a message names this channel and not the one
    // before it.
    s.at("channel '" + ch.channel_name + "'");
    const std::size_t n = ch.signal_shape.size();
    if (n == 0) continue;  // a channel without bins is not drawn
    const std::string ref = list_count("signal_shape", n) + " (one value per bin)";
    s.count("background_shape", ch.background_shape.size(), n, ref);
    // Edges are optional, but if given there is one more than bins: a `signal_shape` of 10 values
    // needs 11 edges.
    if (!ch.bin_edges.empty()) {
      s.count("bin_edges", ch.bin_edges.size(), n + 1, list_count("signal_shape", n) + " (one edge more than bins)");
    }
  }
  return std::move(s).result();
}

// Checks every channel against the bin count that its own edges give. Lists that are drawn must
// match exactly, those that are not drawn may be empty, and the bands may be absent altogether.
std::optional<std::string> artifact_shape_problem(const viz::DistributionsArtifact& a) {
  ArtifactShape s("distributions");
  for (const viz::DistributionsChannelArtifact& ch : a.channels) {
    s.at("channel '" + ch.channel_name + "'");
    // No edges count as no bins, since 0 - 1 would wrap around to a huge size. The strict lists of
    // such a channel must then be empty too.
    const std::size_t bins = ch.bin_edges.empty() ? 0 : ch.bin_edges.size() - 1;
    const std::string ref = list_count("bin_edges", ch.bin_edges.size()) + ", so " + shape_count_text(bins, "bin");
    // Captures `bins` and `ref` by reference, so it is only good within this pass of the channel
    // loop.
    const auto per_bin = [&](const std::string& name, const std::vector<double>& list) {
      s.count(name, list.size(), bins, ref);
    };
    // A blinded channel may carry no data at all.
    const bool blinded = ch.data_is_blinded.value_or(false);
    for (const auto& [name, list] :
         {std::pair{"data_y", &ch.data_y}, std::pair{"data_yerr_lo", &ch.data_yerr_lo},
          std::pair{"data_yerr_hi", &ch.data_yerr_hi}, std::pair{"ratio_y", &ch.ratio_y},
          std::pair{"ratio_yerr_lo", &ch.ratio_yerr_lo}, std::pair{"ratio_yerr_hi", &ch.ratio_yerr_hi}}) {
      // Blinding excuses only an empty list: a blinded channel that does carry data must still
      // have one value per bin. A missing flag counts as not blinded.
      if (!(blinded && list->empty())) per_bin(name, *list);
    }
    // The totals and the prefit series are not drawn from: they may be left
    // empty, but not be of another length.
    const auto empty_or_per_bin = [&](const std::string& name, const std::vector<double>& list) {
      s.count_or_empty(name, list.size(), bins, ref);
    };
    empty_or_per_bin("total_prefit_y", ch.total_prefit_y);
    empty_or_per_bin("total_postfit_y", ch.total_postfit_y);
    for (std::size_t i = 0; i < ch.samples.size(); ++i) {
      empty_or_per_bin("samples[" + std::to_string(i) + "].prefit_y", ch.samples[i].prefit_y);
      per_bin("samples[" + std::to_string(i) + "].postfit_y", ch.samples[i].postfit_y);
    }
    for (const auto& [name, band] :
         {std::pair{"mc_band_prefit", &ch.mc_band_prefit}, std::pair{"mc_band_postfit", &ch.mc_band_postfit},
          std::pair{"mc_band_postfit_stat", &ch.mc_band_postfit_stat}, std::pair{"ratio_band", &ch.ratio_band},
          std::pair{"ratio_band_stat", &ch.ratio_band_stat}}) {
      // An absent band is skipped, but a band that is present needs both its edges in full length.
      if (!*band) continue;
      per_bin(std::string(name) + ".lo", (*band)->lo);
      per_bin(std::string(name) + ".hi", (*band)->hi);
    }
  }
  return std::move(s).result();
}

// The outer list counts the reconstructed bins and the first row sets the number of truth bins for
// all the others. Both lists of edges are optional and are checked against their own axis.
std::optional<std::string> artifact_shape_problem(const viz::ResponseMatrixArtifact& a) {
  ArtifactShape s("response-matrix");
  const std::size_t rows = a.matrix.size();
  if (rows == 0) return std::nullopt;  // drawn as the placeholder
  // `front()` is valid because a matrix without rows has returned above.
  const std::size_t cols = a.matrix.front().size();
  // Starts at 1 because row 0 is the reference.
  for (std::size_t i = 1; i < rows; ++i) {
    s.count("matrix[" + std::to_string(i) + "]", a.matrix[i].size(), cols,
            list_count("matrix[0]", cols) + " (one value per truth bin)");
  }
  if (!a.reco_bin_edges.empty()) {
    // A matrix of 4 rows and 3 columns needs 5 edges here and 4 truth edges below.
    s.count("reco_bin_edges", a.reco_bin_edges.size(), rows + 1,
            "`matrix` has " + shape_count_text(rows, "row") + " (one per reconstructed bin)");
  }
  if (!a.truth_bin_edges.empty()) {
    s.count("truth_bin_edges", a.truth_bin_edges.size(), cols + 1,
            list_count("matrix[0]", cols) + " (one per truth bin)");
  }
  return std::move(s).result();
}

std::optional<std::string> artifact_shape_problem(const viz::UnfoldedSpectrumArtifact& a) {
  ArtifactShape s("unfolded-spectrum");
  const std::size_t n = a.values.size();
  if (n == 0) return std::nullopt;  // drawn as the placeholder
  const std::string ref = list_count("values", n) + " (one per bin)";
  // `bins` and `bin_edges` are required, while `errors_total` and `truth_values` may be left
  // empty. For 6 values that means 6 bins and 7 edges.
  s.count("bins", a.bins.size(), n, ref);
  s.count_or_empty("errors_total", a.errors_total.size(), n, ref);
  s.count("bin_edges", a.bin_edges.size(), n + 1, list_count("values", n) + " (one edge more than bins)");
  s.count_or_empty("truth_values", a.truth_values.size(), n, ref);
  return std::move(s).result();
}

}  // namespace qx::viz_render
