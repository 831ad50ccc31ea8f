// Parameter selection of correlation artifacts; see corr_filter.hpp.
#include "viz/corr_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <regex>

namespace qx::viz {

namespace {

// A successful result holding no regex means "no filter". An empty pattern counts as absent: as an
// exclude expression it would match every name and leave nothing to draw. The library's exception
// is turned into an error value here, with the option's name in the message.
core::CoreResult<std::optional<std::regex>> compile(const std::optional<std::string>& pattern, const char* option) {
  if (!pattern || pattern->empty()) return std::optional<std::regex>();
  try {
    return std::optional<std::regex>(std::regex(*pattern, std::regex::ECMAScript));
  } catch (const std::regex_error& e) {
    return core::fail(core::CoreError::validation(std::string("invalid regular expression for ") + option + " (" +
                                                  *pattern + "): " + e.what()));
  }
}

// Applies the same index list to rows and columns, so the result is square and in the order of
// `keep`: {0, 2} on a 3 by 3 matrix leaves entries 00, 02, 20 and 22. An index outside the matrix
// yields NaN instead of an invalid read.
std::vector<std::vector<double>> cut(const std::vector<std::vector<double>>& m, const std::vector<std::size_t>& keep) {
  std::vector<std::vector<double>> out;
  out.reserve(keep.size());
  for (std::size_t i : keep) {
    std::vector<double> row;
    row.reserve(keep.size());
    for (std::size_t j : keep) row.push_back(i < m.size() && j < m[i].size() ? m[i][j] : NAN);
    out.push_back(std::move(row));
  }
  return out;
}

core::CoreResult<void> check_matrix_shape(const std::vector<std::vector<double>>& m, const char* what,
                                          std::size_t n) {
  const std::string names = " but the artifact names " + std::to_string(n) + (n == 1 ? " parameter" : " parameters");
  if (m.size() != n) {
    return core::fail(core::CoreError::validation(std::string(what) + " has " + std::to_string(m.size()) +
                                                  (m.size() == 1 ? " row" : " rows") + names));
  }
  // Stops at the first row of the wrong length, so one message names one row.
  for (std::size_t i = 0; i < n; ++i) {
    if (m[i].size() == n) continue;
    return core::fail(core::CoreError::validation(std::string(what) + "[" + std::to_string(i) + "] has " +
                                                  std::to_string(m[i].size()) +
                                                  (m[i].size() == 1 ? " entry" : " entries") + names));
  }
  return {};
}

}  // namespace

core::CoreResult<void> check_corr_shape(const CorrArtifact& artifact) {
  const std::size_t n = artifact.parameter_names.size();
  if (auto ok = check_matrix_shape(artifact.corr, "corr", n); !ok) return ok;
  if (artifact.covariance) return check_matrix_shape(*artifact.covariance, "covariance", n);
  return {};
}

core::CoreResult<CorrArtifact> select_corr_parameters(const CorrArtifact& artifact, const CorrSelection& selection) {
  if (auto ok = check_corr_shape(artifact); !ok) return core::fail(ok.error());
  // Both expressions are compiled before any name is tested, so a malformed one fails even if no
  // name would have reached it.
  auto include = compile(selection.include, "--corr-include");
  if (!include) return core::fail(include.error());
  auto exclude = compile(selection.exclude, "--corr-exclude");
  if (!exclude) return core::fail(exclude.error());

  const auto& names = artifact.parameter_names;
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // `drop` compares whole names, while the expressions match anywhere in a name: "jes" keeps
    // "alpha_jes_1". Exclude is tested last and so wins over include.
    if (selection.drop.contains(names[i])) continue;
    if (*include && !std::regex_search(names[i], **include)) continue;
    if (*exclude && std::regex_search(names[i], **exclude)) continue;
    keep.push_back(i);
  }
  // Ranking runs only when it would remove something. This also guarantees that ranked[top_n], the
  // strongest parameter left out, exists further down.
  if (selection.top_n && *selection.top_n < keep.size()) {
    // Indexed by position in the artifact, not in `keep`. The partners compared are all the
    // artifact's parameters, including those the name filters removed.
    std::vector<double> strength(names.size(), 0.0);
    for (std::size_t i : keep) {
      if (i >= artifact.corr.size()) continue;
      for (std::size_t j = 0; j < artifact.corr[i].size() && j < names.size(); ++j) {
        const double v = std::fabs(artifact.corr[i][j]);
        // The comparison of v with itself is false for NaN, which keeps NaN out of the strengths
        // and the sort's ordering consistent.
        if (j != i && v == v) strength[i] = std::max(strength[i], v);
      }
    }
    // The parameter of interest comes first, whatever its correlations.
    const auto is_poi = [&](std::size_t i) { return artifact.poi_name && names[i] == *artifact.poi_name; };
    std::vector<std::size_t> ranked = keep;
    std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
      if (is_poi(a) != is_poi(b)) return is_poi(a);
      return strength[a] > strength[b];
    });
    std::vector<std::size_t> chosen(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(*selection.top_n));
    // The place the parameter of interest takes can be that of the only
    // partner of one drawn, whose row would then be empty: the partner is
    // drawn too, one more than top_n.
    const auto partner = [&](std::size_t i) {
      double best = 0.0;
      for (std::size_t j : chosen) {
        if (j == i || i >= artifact.corr.size() || j >= artifact.corr[i].size()) continue;
        const double v = std::fabs(artifact.corr[i][j]);
        if (v == v) best = std::max(best, v);
      }
      return best;
    };
    // With top_n 2, a and b correlated at 0.9 and the parameter of interest at 0.1 with both, the
    // first choice is the parameter of interest and a. Then a has strength 0.9 but a best partner
    // of 0.1, below 0.45, so it is orphaned; adding b repairs it.
    const auto orphaned = [&] {
      return std::any_of(chosen.begin(), chosen.end(),
                         [&](std::size_t i) { return !is_poi(i) && strength[i] > 0.0 && partner(i) < 0.5 * strength[i]; });
    };
    // The ranking puts the parameter of interest in front, so it took another's place only if it
    // is weaker than the first one left out. With top_n 0 `chosen` is empty, and the any_of test
    // keeps front() from being called.
    const bool poi_moved_up = std::any_of(chosen.begin(), chosen.end(), is_poi) &&
                              strength[chosen.front()] < strength[ranked[*selection.top_n]];
    if (poi_moved_up && orphaned()) {
      chosen.push_back(ranked[*selection.top_n]);
      // The extra parameter stays only if it leaves no orphan behind; otherwise the selection
      // returns to top_n entries.
      if (orphaned()) chosen.pop_back();
    }
    // Back to the artifact's order, since the sort above arranged the indices by strength.
    std::sort(chosen.begin(), chosen.end());
    keep = std::move(chosen);
  }

  CorrArtifact out;
  out.schema_version = artifact.schema_version;
  out.meta = artifact.meta;
  for (std::size_t i : keep) out.parameter_names.push_back(names[i]);
  out.corr = cut(artifact.corr, keep);
  if (artifact.covariance) out.covariance = cut(*artifact.covariance, keep);
  // Carried over even when the filters removed that parameter, so it may name none of the
  // remaining rows.
  out.poi_name = artifact.poi_name;
  out.total_parameters = artifact.total_parameters;
  out.bin_parameters = artifact.bin_parameters;
  out.fit_regions = artifact.fit_regions;
  // An earlier total is kept: an artifact of 300 parameters cut to 30 and then to 10 still reports
  // 300.
  if (keep.size() < names.size() && !out.total_parameters) out.total_parameters = names.size();
  return out;
}

}  // namespace qx::viz
