// Handlers of the `churn` commands that can also write an artifact
// directory: cohort-matrix, compare, uplift-survival and diagnostics. Each
// writes its result document first, then with --out-dir the same document and
// its CSV tables (each file written whole) with one "Wrote" line per file,
// then the bundle, then its summary lines on standard error.
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/commands/churn.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/grammar/values.hpp"
#include "cli/support/csv_table.hpp"
#include "cli/support/destinations.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/values.hpp"
#include "core/json/writer.hpp"
#include "core/number_text.hpp"
#include "inference/churn/compare.hpp"
#include "inference/churn/diagnostics.hpp"
#include "inference/churn/retention.hpp"
#include "inference/churn/uplift.hpp"

namespace qx::cli::commands {

namespace {

namespace churn = inference::churn;
namespace fs = std::filesystem;
using core::json::json_f64_value;
using json = nlohmann::json;

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

core::ErrorChain os_error(const std::error_code& ec) {
  return core::ErrorChain(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// The artifact directory, created with its parents; an existing one is used
// whatever it holds.
HandlerResult ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// The --out-dir and the files the command will write in it, checked before
// any work, so that a directory that cannot take them fails the command
// before its result is written.
HandlerResult check_out_dir(const std::optional<fs::path>& out_dir, std::initializer_list<std::string_view> files) {
  if (!out_dir) return {};
  return support::check_directory_destination("--out-dir", *out_dir, std::span(files.begin(), files.size()));
}

HandlerResult write_json_artifact(const fs::path& path, const json& doc) {
  if (auto ok = core::write_file_atomic(path, core::json::json_to_string_pretty(doc)); !ok) {
    return support::cmd_fail(ok.error());
  }
  return {};
}

void print_wrote(const fs::path& path) { print_stderr_line("Wrote " + path.string()); }

// The covariate matrix as one row per customer: n inner arrays are rows, else
// a first inner array of n values makes the arrays columns (each must hold at
// least n values). Any other shape prints `warning` and gives no rows.
documents::CovariateRows covariate_rows(const documents::CovariateRows& m, std::size_t n, std::string_view warning) {
  if (m.empty()) return {};
  if (m.size() == n) return m;
  if (m.front().size() == n) {
    const bool complete = std::all_of(m.begin(), m.end(), [n](const auto& c) { return c.size() >= n; });
    if (complete) {
      documents::CovariateRows rows(n, std::vector<double>(m.size()));
      for (std::size_t j = 0; j < m.size(); ++j) {
        for (std::size_t i = 0; i < n; ++i) rows[i][j] = m[j][i];
      }
      return rows;
    }
  }
  print_stderr_line(warning);
  return {};
}

// ---- cohort matrix

json cohort_row_json(const churn::CohortRetentionRow& row) {
  json periods = json::array();
  for (const auto& p : row.periods) {
    json o = json::object();
    o["cumulative_retention"] = json_f64_value(p.cumulative_retention);
    o["n_at_risk"] = p.n_at_risk;
    o["n_censored"] = p.n_censored;
    o["n_events"] = p.n_events;
    o["retention_rate"] = json_f64_value(p.retention_rate);
    periods.push_back(std::move(o));
  }
  json o = json::object();
  o["cohort"] = row.cohort;
  o["n_events"] = row.n_events;
  o["n_total"] = row.n_total;
  o["periods"] = std::move(periods);
  return o;
}

// One record per period of the row, labelled `label`.
void write_churn_csv(support::CsvTable& csv, std::string_view label, std::span<const double> boundaries,
                     const std::vector<churn::RetentionPeriod>& periods) {
  for (std::size_t k = 0; k < periods.size(); ++k) {
    const auto& p = periods[k];
    csv.text(label)
        .shortest(boundaries[k])
        .count(p.n_at_risk)
        .count(p.n_events)
        .count(p.n_censored)
        .fixed(p.retention_rate, 6)
        .fixed(p.cumulative_retention, 6)
        .end_row();
  }
}

// ---- compare

support::CmdResult<churn::CorrectionMethod> correction_method(const std::string& text) {
  std::string norm;
  for (char c : text) norm.push_back(c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (norm == "bonferroni" || norm == "bonf") return churn::CorrectionMethod::Bonferroni;
  if (norm == "benjamini_hochberg" || norm == "bh" || norm == "fdr") return churn::CorrectionMethod::BenjaminiHochberg;
  if (norm == "none") return churn::CorrectionMethod::None;
  return support::cmd_fail("unknown correction method '" + text +
                           "' — expected bonferroni, benjamini_hochberg, or none");
}

const char* correction_key(churn::CorrectionMethod m) {
  switch (m) {
    case churn::CorrectionMethod::Bonferroni:
      return "bonferroni";
    case churn::CorrectionMethod::BenjaminiHochberg:
      return "benjamini_hochberg";
    case churn::CorrectionMethod::None:
      break;
  }
  return "none";
}

const char* correction_variant(churn::CorrectionMethod m) {
  switch (m) {
    case churn::CorrectionMethod::Bonferroni:
      return "Bonferroni";
    case churn::CorrectionMethod::BenjaminiHochberg:
      return "BenjaminiHochberg";
    case churn::CorrectionMethod::None:
      break;
  }
  return "None";
}

}  // namespace

HandlerResult cmd_churn_cohort_matrix(const args::ChurnCohortMatrix& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, {"cohort_retention_matrix.json", "cohort_retention_matrix.csv"}); !ok)
    return ok;
  auto doc = read_text_document<documents::CohortMatrixInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto boundaries = support::parse_period_boundaries(o.periods);
  if (!boundaries) return std::unexpected(boundaries.error());
  auto m = churn::cohort_retention_matrix(doc->times, doc->events, doc->groups, *boundaries);
  if (!m) return support::cmd_fail(m.error());

  json cohorts = json::array();
  for (const auto& row : m->cohorts) cohorts.push_back(cohort_row_json(row));
  json result = json::object();
  result["cohorts"] = std::move(cohorts);
  result["overall"] = cohort_row_json(m->overall);
  result["period_boundaries"] = core::json::json_array_from_f64s(m->period_boundaries);
  if (auto ok = support::write_result(o.output, result); !ok) return ok;

  if (o.out_dir) {
    if (auto ok = ensure_dir(*o.out_dir); !ok) return ok;
    const fs::path json_path = *o.out_dir / "cohort_retention_matrix.json";
    const fs::path csv_path = *o.out_dir / "cohort_retention_matrix.csv";
    if (auto ok = write_json_artifact(json_path, result); !ok) return ok;
    support::CsvTable csv{"cohort",     "period_end",     "n_at_risk",           "n_events",
                          "n_censored", "retention_rate", "cumulative_retention"};
    for (const auto& row : m->cohorts) write_churn_csv(csv, std::to_string(row.cohort), *boundaries, row.periods);
    write_churn_csv(csv, "overall", *boundaries, m->overall.periods);
    if (auto ok = csv.write(csv_path); !ok) return ok;
    print_wrote(json_path);
    print_wrote(csv_path);
  }
  json args = json::object();
  args["periods"] = core::json::json_array_from_f64s(*boundaries);
  if (auto ok = support::write_bundle(bundle, "churn_cohort_matrix", args, o.input, result); !ok) return ok;
  print_stderr_line("Cohort matrix: " + std::to_string(m->cohorts.size()) + " cohorts × " +
                    std::to_string(boundaries->size()) + " periods");
  return {};
}

HandlerResult cmd_churn_compare(const args::ChurnCompare& o, const BundleDir& bundle) {
  if (auto ok =
          check_out_dir(o.out_dir, {"segment_comparison.json", "segment_summary.csv", "pairwise_comparisons.csv"});
      !ok)
    return ok;
  auto doc = read_text_document<documents::CompareInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto method = correction_method(o.correction);
  if (!method) return std::unexpected(method.error());
  auto cmp = churn::compare_churn_groups(doc->times, doc->events, doc->groups, o.conf_level, *method, o.alpha);
  if (!cmp) return support::cmd_fail(cmp.error());

  json segments = json::array();
  for (const auto& s : cmp->segments) {
    json j = json::object();
    j["expected"] = json_f64_value(s.expected);
    j["group"] = s.group;
    j["median"] = core::json::json_value_from_optional_f64(s.median);
    j["n"] = s.n;
    j["n_events"] = s.n_events;
    j["observed"] = json_f64_value(s.observed);
    segments.push_back(std::move(j));
  }
  json pairwise = json::array();
  std::size_t n_significant = 0;
  for (const auto& p : cmp->pairwise) {
    json j = json::object();
    j["chi_squared"] = json_f64_value(p.chi_squared);
    j["group_a"] = p.group_a;
    j["group_b"] = p.group_b;
    j["hazard_ratio_proxy"] = json_f64_value(p.hazard_ratio_proxy);
    j["median_diff"] = core::json::json_value_from_optional_f64(p.median_diff);
    j["p_adjusted"] = json_f64_value(p.p_adjusted);
    j["p_value"] = json_f64_value(p.p_value);
    j["significant"] = p.significant;
    pairwise.push_back(std::move(j));
    if (p.significant) ++n_significant;
  }
  json result = json::object();
  result["alpha"] = json_f64_value(cmp->alpha);
  result["correction_method"] = correction_key(cmp->correction_method);
  result["n"] = cmp->n;
  result["n_events"] = cmp->n_events;
  result["overall_chi_squared"] = json_f64_value(cmp->overall_chi_squared);
  result["overall_df"] = cmp->overall_df;
  result["overall_p_value"] = json_f64_value(cmp->overall_p_value);
  result["pairwise"] = std::move(pairwise);
  result["segments"] = std::move(segments);
  if (auto ok = support::write_result(o.output, result); !ok) return ok;

  if (o.out_dir) {
    if (auto ok = ensure_dir(*o.out_dir); !ok) return ok;
    const fs::path json_path = *o.out_dir / "segment_comparison.json";
    const fs::path seg_path = *o.out_dir / "segment_summary.csv";
    const fs::path pair_path = *o.out_dir / "pairwise_comparisons.csv";
    if (auto ok = write_json_artifact(json_path, result); !ok) return ok;
    support::CsvTable seg{"group", "n", "n_events", "median", "observed", "expected"};
    for (const auto& s : cmp->segments) {
      seg.integer(s.group)
          .count(s.n)
          .count(s.n_events)
          .fixed_or_na(s.median, 4)
          .fixed(s.observed, 4)
          .fixed(s.expected, 4);
      seg.end_row();
    }
    if (auto ok = seg.write(seg_path); !ok) return ok;
    support::CsvTable pairs{"group_a",     "group_b",    "chi_squared", "p_value", "p_adjusted", "hazard_ratio_proxy",
                            "median_diff", "significant"};
    for (const auto& p : cmp->pairwise) {
      pairs.integer(p.group_a).integer(p.group_b).fixed(p.chi_squared, 6).fixed(p.p_value, 6).fixed(p.p_adjusted, 6);
      pairs.fixed(p.hazard_ratio_proxy, 4).fixed_or_na(p.median_diff, 4).boolean(p.significant).end_row();
    }
    if (auto ok = pairs.write(pair_path); !ok) return ok;
    print_wrote(json_path);
    print_wrote(seg_path);
    print_wrote(pair_path);
  }
  json args = json::object();
  args["alpha"] = json_f64_value(o.alpha);
  args["conf_level"] = json_f64_value(o.conf_level);
  args["correction"] = o.correction;
  if (auto ok = support::write_bundle(bundle, "churn_compare", args, o.input, result); !ok) return ok;
  print_stderr_line("Segment comparison: " + std::to_string(cmp->segments.size()) + " segments, " +
                    std::to_string(cmp->n) + " observations, " + std::to_string(cmp->n_events) + " events");
  print_stderr_line("Overall log-rank: χ²=" + core::format_fixed(cmp->overall_chi_squared, 4) +
                    ", df=" + std::to_string(cmp->overall_df) + ", p=" + core::format_fixed(cmp->overall_p_value, 6));
  print_stderr_line("Pairwise: " + std::to_string(cmp->pairwise.size()) + " comparisons, " +
                    std::to_string(n_significant) + " significant (α=" + core::format_shortest(cmp->alpha) +
                    ", correction=" + correction_variant(cmp->correction_method) + ")");
  return {};
}

HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, {"survival_uplift.json", "uplift_arms.csv", "uplift_delta_survival.csv"}); !ok)
    return ok;
  auto doc = read_text_document<documents::UpliftSurvivalInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  auto horizons = support::parse_eval_horizons(o.eval_horizons);
  if (!horizons) return std::unexpected(horizons.error());
  const documents::CovariateRows rows =
      covariate_rows(doc->covariates, doc->times.size(), "Warning: covariates shape mismatch, skipping IPW");
  auto up = churn::survival_uplift(doc->times, doc->events, doc->treated, rows, o.horizon, *horizons, o.trim);
  if (!up) return support::cmd_fail(up.error());

  json arms = json::array();
  for (const auto& a : up->arms) {
    json j = json::object();
    j["arm"] = a.arm;
    j["median"] = core::json::json_value_from_optional_f64(a.median);
    j["n"] = a.n;
    j["n_events"] = a.n_events;
    j["rmst"] = json_f64_value(a.rmst);
    arms.push_back(std::move(j));
  }
  json diffs = json::array();
  for (const auto& d : up->survival_diffs) {
    json j = json::object();
    j["delta_survival"] = json_f64_value(d.delta_survival);
    j["horizon"] = json_f64_value(d.horizon);
    j["survival_control"] = json_f64_value(d.survival_control);
    j["survival_treated"] = json_f64_value(d.survival_treated);
    diffs.push_back(std::move(j));
  }
  const auto& ov = up->overlap;
  json overlap = json::object();
  overlap["ess_control"] = json_f64_value(ov.ess_control);
  overlap["ess_treated"] = json_f64_value(ov.ess_treated);
  overlap["max_propensity"] = json_f64_value(ov.max_propensity);
  overlap["mean_propensity"] = json_f64_value(ov.mean_propensity);
  overlap["min_propensity"] = json_f64_value(ov.min_propensity);
  overlap["n_after_trim"] = ov.n_after_trim;
  overlap["n_total"] = ov.n_total;
  overlap["n_trimmed"] = ov.n_trimmed;
  json result = json::object();
  result["arms"] = std::move(arms);
  result["delta_rmst"] = json_f64_value(up->delta_rmst);
  result["horizon"] = json_f64_value(up->horizon);
  result["ipw_applied"] = up->ipw_applied;
  result["overlap"] = std::move(overlap);
  result["rmst_control"] = json_f64_value(up->rmst_control);
  result["rmst_treated"] = json_f64_value(up->rmst_treated);
  result["survival_diffs"] = std::move(diffs);
  if (auto ok = support::write_result(o.output, result); !ok) return ok;

  if (o.out_dir) {
    if (auto ok = ensure_dir(*o.out_dir); !ok) return ok;
    const fs::path json_path = *o.out_dir / "survival_uplift.json";
    const fs::path arms_path = *o.out_dir / "uplift_arms.csv";
    const fs::path diff_path = *o.out_dir / "uplift_delta_survival.csv";
    if (auto ok = write_json_artifact(json_path, result); !ok) return ok;
    support::CsvTable arm_csv{"arm", "n", "n_events", "rmst", "median"};
    for (const auto& a : up->arms) {
      arm_csv.text(a.arm).count(a.n).count(a.n_events).fixed(a.rmst, 4).fixed_or_na(a.median, 4).end_row();
    }
    if (auto ok = arm_csv.write(arms_path); !ok) return ok;
    support::CsvTable diff_csv{"horizon", "survival_treated", "survival_control", "delta_survival"};
    for (const auto& d : up->survival_diffs) {
      diff_csv.fixed(d.horizon, 2).fixed(d.survival_treated, 6).fixed(d.survival_control, 6);
      diff_csv.fixed(d.delta_survival, 6).end_row();
    }
    if (auto ok = diff_csv.write(diff_path); !ok) return ok;
    print_wrote(json_path);
    print_wrote(arms_path);
    print_wrote(diff_path);
  }
  json args = json::object();
  args["eval_horizons"] = core::json::json_array_from_f64s(*horizons);
  args["horizon"] = json_f64_value(o.horizon);
  args["trim"] = json_f64_value(o.trim);
  if (auto ok = support::write_bundle(bundle, "churn_uplift_survival", args, o.input, result); !ok) return ok;
  print_stderr_line("Survival uplift: ΔRMST=" + core::format_fixed(up->delta_rmst, 4) + " (treated=" +
                    core::format_fixed(up->rmst_treated, 4) + ", control=" + core::format_fixed(up->rmst_control, 4) +
                    ") at τ=" + core::format_shortest(o.horizon));
  print_stderr_line("Overlap: " + std::to_string(ov.n_after_trim) + "/" + std::to_string(ov.n_total) +
                    " used (ESS treated=" + core::format_fixed(ov.ess_treated, 1) + ", control=" +
                    core::format_fixed(ov.ess_control, 1) + "), IPW=" + (up->ipw_applied ? "true" : "false"));
  return {};
}

HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, {"diagnostics.json", "censoring_by_segment.csv", "covariate_balance.csv"});
      !ok)
    return ok;
  auto doc = read_text_document<documents::DiagnosticsInputJson>(o.input);
  if (!doc) return std::unexpected(doc.error());
  std::vector<std::string> names;
  if (o.covariate_names) {
    for (std::string_view piece : split_commas(*o.covariate_names)) names.emplace_back(trim_unicode(piece));
  }
  const documents::CovariateRows rows = covariate_rows(
      doc->covariates, doc->times.size(), "Warning: covariates shape mismatch, skipping propensity/balance");
  auto rep = churn::churn_diagnostics(doc->times, doc->events, doc->groups, doc->treated, rows, names, o.trim);
  if (!rep) return support::cmd_fail(rep.error());

  json segments = json::array();
  for (const auto& s : rep->censoring_by_segment) {
    json j = json::object();
    j["frac_censored"] = json_f64_value(s.frac_censored);
    j["group"] = s.group;
    j["n"] = s.n;
    j["n_censored"] = s.n_censored;
    j["n_events"] = s.n_events;
    segments.push_back(std::move(j));
  }
  json balance = json::array();
  for (const auto& b : rep->covariate_balance) {
    json j = json::object();
    j["mean_control"] = json_f64_value(b.mean_control);
    j["mean_treated"] = json_f64_value(b.mean_treated);
    j["name"] = b.name;
    j["smd_raw"] = json_f64_value(b.smd_raw);
    balance.push_back(std::move(j));
  }
  json overlap = nullptr;
  if (rep->propensity_overlap) {
    const auto& po = *rep->propensity_overlap;
    overlap = json::object();
    overlap["mean"] = json_f64_value(po.mean);
    overlap["n_trimmed_high"] = po.n_trimmed_high;
    overlap["n_trimmed_low"] = po.n_trimmed_low;
    overlap["quantiles"] = core::json::json_array_from_f64s(po.quantiles);
    overlap["trim"] = json_f64_value(po.trim);
  }
  json warnings = json::array();
  for (const auto& w : rep->warnings) {
    json j = json::object();
    j["category"] = w.category;
    j["message"] = w.message;
    j["severity"] = w.severity;
    warnings.push_back(std::move(j));
  }
  json result = json::object();
  result["censoring_by_segment"] = std::move(segments);
  result["covariate_balance"] = std::move(balance);
  result["n"] = rep->n;
  result["n_events"] = rep->n_events;
  result["overall_censoring_frac"] = json_f64_value(rep->overall_censoring_frac);
  result["propensity_overlap"] = std::move(overlap);
  result["trust_gate_passed"] = rep->trust_gate_passed;
  result["warnings"] = std::move(warnings);
  if (auto ok = support::write_result(o.output, result); !ok) return ok;

  if (o.out_dir) {
    if (auto ok = ensure_dir(*o.out_dir); !ok) return ok;
    const fs::path json_path = *o.out_dir / "diagnostics.json";
    const fs::path seg_path = *o.out_dir / "censoring_by_segment.csv";
    const fs::path bal_path = *o.out_dir / "covariate_balance.csv";
    if (auto ok = write_json_artifact(json_path, result); !ok) return ok;
    support::CsvTable seg{"group", "n", "n_events", "n_censored", "frac_censored"};
    for (const auto& s : rep->censoring_by_segment) {
      seg.integer(s.group).count(s.n).count(s.n_events).count(s.n_censored).fixed(s.frac_censored, 4).end_row();
    }
    if (auto ok = seg.write(seg_path); !ok) return ok;
    if (!rep->covariate_balance.empty()) {
      support::CsvTable bal{"name", "smd_raw", "mean_treated", "mean_control"};
      for (const auto& b : rep->covariate_balance) {
        bal.text(b.name).fixed(b.smd_raw, 4).fixed(b.mean_treated, 4).fixed(b.mean_control, 4).end_row();
      }
      if (auto ok = bal.write(bal_path); !ok) return ok;
      print_wrote(bal_path);
    }
    print_wrote(json_path);
    print_wrote(seg_path);
  }
  json args = json::object();
  args["trim"] = json_f64_value(o.trim);
  if (auto ok = support::write_bundle(bundle, "churn_diagnostics", args, o.input, result); !ok) return ok;
  print_stderr_line("Diagnostics: " + std::to_string(rep->n) + " observations, " + std::to_string(rep->n_events) +
                    " events, " + core::format_fixed(100.0 * rep->overall_censoring_frac, 0) + "% censored");
  print_stderr_line(std::string("Trust gate: ") + (rep->trust_gate_passed ? "PASSED" : "FAILED"));
  if (!rep->warnings.empty()) {
    print_stderr_line("Warnings (" + std::to_string(rep->warnings.size()) + "):");
    for (const auto& w : rep->warnings) print_stderr_line("  [" + w.severity + "] " + w.category + ": " + w.message);
  }
  return {};
}

}  // namespace qx::cli::commands
