/*
 * Turns a parameter ranking into an uncertainty breakdown. Each parameter gets one impact and a
 * group derived from its name; squared impacts are summed per group and overall, and the square
 * roots become the group rows and the total. The overload that takes a fit result runs this first,
 * then replaces the total with the fit's sigma and adds the component rows.
 */
#include "viz/uncertainty.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "viz/clock.hpp"
#include "viz/stable_sort.hpp"

namespace qx::viz {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text before the first underscore, after the stat and lumi cases: "JES_eta1" gives "JES". A
// name without an underscore is its own group, since substr then takes it whole.
std::string prefix_group(std::string_view name) {
  if (name.starts_with("gamma_") || name.starts_with("gammaStat")) return "stat";
  if (contains(name, "lumi") || contains(name, "Lumi")) return "lumi";
  return std::string(name.substr(0, name.find('_')));
}

// The first matching rule wins, so the order matters: "QCDscale_pdf" lands in "pdf", not "scale".
// Matching after the stat test ignores ASCII case.
std::string category_group(std::string_view name) {
  if (name.starts_with("gamma_") || name.starts_with("gammaStat")) return "stat";
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (contains(lower, "lumi")) return "lumi";
  if (contains(lower, "pdf") || contains(lower, "alpha_s") || contains(lower, "alphas")) return "pdf";
  for (const std::string_view word : {"scale", "mur", "muf", "mu_r", "mu_f", "qcdscale"}) {
    if (contains(lower, word)) return "scale";
  }
  // Passes the original name, not the lowered copy, so the fallback group keeps its spelling.
  return prefix_group(name);
}

// max(|up|, |down|); a NaN side gives the other; NaN when both are.
double impact_of(double up, double down) {
  const double a = std::fabs(up);
  const double b = std::fabs(down);
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

}  // namespace

std::string uncertainty_group_name(std::string_view name, std::string_view grouping_policy) {
  return grouping_policy == "category_v1" ? category_group(name) : prefix_group(name);
}

// Two parameters of one group with impacts 0.3 and 0.4 give that group sqrt(0.09 + 0.16) = 0.5 and
// a count of 2. A NaN impact makes its own group and the total NaN. An empty ranking gives no
// groups and a total of 0.
core::CoreResult<UncertaintyBreakdownArtifact> build_uncertainty_artifact(const RankingArtifact& ranking,
                                                                          std::string_view grouping_policy,
                                                                          std::uint64_t threads) {
  const std::size_t n = ranking.names.size();
  if (ranking.delta_mu_up.size() != n || ranking.delta_mu_down.size() != n) {
    return core::fail(core::CoreError::validation("ranking arrays length mismatch"));
  }
  std::map<std::string, std::pair<double, std::uint64_t>> table;  // byte order of names
  double total_sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double impact = impact_of(ranking.delta_mu_up[i], ranking.delta_mu_down[i]);
    const double sq = impact * impact;
    total_sq += sq;
    // A new name starts at {0.0, 0}, because operator[] value-initialises the pair.
    auto& entry = table[uncertainty_group_name(ranking.names[i], grouping_policy)];
    entry.first += sq;
    entry.second += 1;
  }
  std::vector<UncertaintyGroup> groups;
  groups.reserve(table.size());
  for (const auto& [name, entry] : table)
    groups.push_back(UncertaintyGroup{name, std::sqrt(entry.first), entry.second});
  // Larger impact first; equal or incomparable (NaN) impacts by name.
  stable_insertion_sort(groups, [](const UncertaintyGroup& a, const UncertaintyGroup& b) {
    // With a NaN on either side both comparisons are false, and the names decide.
    if (a.impact > b.impact) return true;
    if (a.impact < b.impact) return false;
    return a.name < b.name;
  });
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  UncertaintyBreakdownArtifact artifact;
  artifact.schema_version = kUncertaintySchema;
  artifact.meta = make_meta<UncertaintyKind>(*now, threads);
  artifact.grouping_policy = std::string(grouping_policy);
  artifact.groups = std::move(groups);
  artifact.total = std::sqrt(total_sq);
  return artifact;
}

core::CoreResult<UncertaintyBreakdownArtifact> build_uncertainty_artifact(const RankingArtifact& ranking,
                                                                          std::string_view grouping_policy,
                                                                          std::uint64_t threads,
                                                                          const PoiFitUncertainty& fit) {
  auto artifact = build_uncertainty_artifact(ranking, grouping_policy, threads);
  // Returns a failed build and an unusable sigma alike, with the artifact untouched.
  if (!artifact || !std::isfinite(fit.sigma)) return artifact;
  std::vector<UncertaintyGroup> rows;
  if (fit.split) {
    const inference::PoiUncertaintySplit& s = *fit.split;
    rows.push_back({kComponentDataStatistics, s.data_statistics, 0});
    rows.push_back({kComponentFreeParameters, s.free_parameters, s.n_free});
    rows.push_back({kComponentConstrained, s.constrained, s.n_constrained});
  } else {
    // Has to be read before total is overwritten below.
    const double quadrature = artifact->total;
    // With sigma 0.5 and quadrature 0.3, rest is 0.16 and the row shows 0.4; with sigma 0.2 it is
    // -0.05 and the row shows 0.
    const double rest = fit.sigma * fit.sigma - quadrature * quadrature;
    // NaN impacts leave the remainder unknown.
    rows.push_back({kComponentRemainder, std::isnan(rest) ? rest : rest > 0.0 ? std::sqrt(rest) : 0.0, 0});
  }
  artifact->components = std::move(rows);
  artifact->total = fit.sigma;
  return artifact;
}

}  // namespace qx::viz
