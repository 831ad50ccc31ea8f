// Writers of the churn report documents and their CSV tables.
#include "cli/documents/churn_reports.hpp"

#include <span>
#include <string_view>
#include <utility>

#include "cli/documents/churn_overlap.hpp"
#include "cli/support/csv_table.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace {

namespace churn = survival::churn;
using core::json::PrettyWriter;
using core::json::write_f64_array_pretty;

// Writes one bare object without a key, so the same code serves as an element of the "cohorts"
// array and as the value after the "overall" key. The periods carry no boundary of their own: a
// reader pairs element k of "periods" with element k of the document's "period_boundaries".
void write_cohort_row(PrettyWriter& w, const churn::CohortRetentionRow& row) {
  w.begin_object();
  w.key("cohort").value_i64(row.cohort);
  w.key("n_events").value_u64(row.n_events);
  w.key("n_total").value_u64(row.n_total);
  w.key("periods").begin_array();
  for (const auto& p : row.periods) {
    w.begin_object();
    w.key("cumulative_retention").value_f64(p.cumulative_retention);
    w.key("n_at_risk").value_u64(p.n_at_risk);
    w.key("n_censored").value_u64(p.n_censored);
    w.key("n_events").value_u64(p.n_events);
    w.key("retention_rate").value_f64(p.retention_rate);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// One record per period of the row, labelled `label`.
void add_cohort_rows(support::CsvTable& csv, std::string_view label, std::span<const double> boundaries,
                     const std::vector<churn::RetentionPeriod>& periods) {
  // The count of periods drives the loop and boundaries[k] is read without a check, so
  // `boundaries` must be at least as long as `periods`. With boundaries 30 and 60 and two periods,
  // the records end at 30 and 60; surplus boundaries would give no record.
  for (std::size_t k = 0; k < periods.size(); ++k) {
    const auto& p = periods[k];
    // The cells are positional and must follow the header given in cohort_matrix_files. That order
    // differs from the JSON keys: here the events come before the censored, and the period's own
    // rate before the cumulative one.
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

// The names are part of the JSON document, so changing one changes the output its readers see. The
// switch has no default label, which lets a compiler warn when a new method is added without a
// case; until it has one, such a method would come out as "none".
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

}  // namespace

// Keys are written in ascending byte order by the order of the calls, here and in the other JSON
// functions below, so a new key has to be inserted at its sorted place and not appended.
std::string cohort_matrix_json(const churn::CohortRetentionMatrix& matrix) {
  PrettyWriter w;
  w.begin_object();
  w.key("cohorts").begin_array();
  for (const auto& row : matrix.cohorts) write_cohort_row(w, row);
  w.end_array();
  // The key is left open here and write_cohort_row supplies its value; nothing may be written
  // between the two calls. The object includes the overall row's own "cohort" number, which the
  // CSV replaces by the label "overall".
  w.key("overall");
  write_cohort_row(w, matrix.overall);
  w.key("period_boundaries");
  write_f64_array_pretty(matrix.period_boundaries, w);
  w.end_object();
  return w.take();
}

// The JSON text is taken ready-made and moved into the first file, while the CSV is built from
// `matrix`. Nothing compares the two, so the caller must pass the text made from the same matrix.
std::vector<ArtifactFile> cohort_matrix_files(const churn::CohortRetentionMatrix& matrix, std::string json_text) {
  support::CsvTable csv{"cohort",     "period_end",     "n_at_risk",           "n_events",
                        "n_censored", "retention_rate", "cumulative_retention"};
  for (const auto& row : matrix.cohorts) {
    // The label is a temporary string passed as a view; it lives until the call returns, which is
    // long enough because add_cohort_rows keeps no view itself.
    add_cohort_rows(csv, std::to_string(row.cohort), matrix.period_boundaries, row.periods);
  }
  // Every row uses the one shared list of boundaries, and the overall records follow those of all
  // cohorts.
  add_cohort_rows(csv, "overall", matrix.period_boundaries, matrix.overall.periods);
  std::vector<ArtifactFile> files;
  files.push_back({"cohort_retention_matrix.json", std::move(json_text)});
  files.push_back({"cohort_retention_matrix.csv", csv.str()});
  return files;
}

std::string segment_comparison_json(const churn::GroupComparison& comparison) {
  PrettyWriter w;
  w.begin_object();
  w.key("alpha").value_f64(comparison.alpha);
  w.key("correction_method").value_string(correction_key(comparison.correction_method));
  w.key("n").value_u64(comparison.n);
  w.key("n_events").value_u64(comparison.n_events);
  w.key("overall_chi_squared").value_f64(comparison.overall_chi_squared);
  w.key("overall_df").value_u64(comparison.overall_df);
  w.key("overall_p_value").value_f64(comparison.overall_p_value);
  w.key("pairwise").begin_array();
  for (const auto& p : comparison.pairwise) {
    w.begin_object();
    w.key("chi_squared").value_f64(p.chi_squared);
    w.key("group_a").value_i64(p.group_a);
    w.key("group_b").value_i64(p.group_b);
    w.key("hazard_ratio_proxy").value_f64(p.hazard_ratio_proxy);
    // The difference of medians is optional, as is a segment's median below, so both go through
    // the optional writer; the other figures are always present.
    w.key("median_diff").value_optional_f64(p.median_diff);
    w.key("p_adjusted").value_f64(p.p_adjusted);
    w.key("p_value").value_f64(p.p_value);
    w.key("significant").value_bool(p.significant);
    w.end_object();
  }
  w.end_array();
  w.key("segments").begin_array();
  for (const auto& s : comparison.segments) {
    w.begin_object();
    w.key("expected").value_f64(s.expected);
    w.key("group").value_i64(s.group);
    w.key("median").value_optional_f64(s.median);
    w.key("n").value_u64(s.n);
    w.key("n_events").value_u64(s.n_events);
    w.key("observed").value_f64(s.observed);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Splits the comparison over two tables, since segments and pairs have different columns and
// counts. The test's overall figures, alpha and the correction method go into neither table and
// are found only in the JSON text.
std::vector<ArtifactFile> segment_comparison_files(const churn::GroupComparison& comparison, std::string json_text) {
  support::CsvTable seg{"group", "n", "n_events", "median", "observed", "expected"};
  for (const auto& s : comparison.segments) {
    // One record is built over two statements: the row stays open until end_row in the second, so
    // a cell added between them must also match the header's column order.
    seg.integer(s.group).count(s.n).count(s.n_events).fixed_or_na(s.median, 4).fixed(s.observed, 4);
    seg.fixed(s.expected, 4).end_row();
  }
  support::CsvTable pairs{"group_a",     "group_b",    "chi_squared", "p_value", "p_adjusted", "hazard_ratio_proxy",
                          "median_diff", "significant"};
  for (const auto& p : comparison.pairwise) {
    // As with the segments, this record is finished by end_row in the next statement. The column
    // order is that of the header and not of the JSON, where "hazard_ratio_proxy" precedes both
    // p-values.
    pairs.integer(p.group_a).integer(p.group_b).fixed(p.chi_squared, 6).fixed(p.p_value, 6).fixed(p.p_adjusted, 6);
    pairs.fixed(p.hazard_ratio_proxy, 4).fixed_or_na(p.median_diff, 4).boolean(p.significant).end_row();
  }
  std::vector<ArtifactFile> files;
  files.push_back({"segment_comparison.json", std::move(json_text)});
  files.push_back({"segment_summary.csv", seg.str()});
  files.push_back({"pairwise_comparisons.csv", pairs.str()});
  return files;
}

std::string survival_uplift_json(const churn::SurvivalUplift& uplift) {
  PrettyWriter w;
  w.begin_object();
  w.key("arms").begin_array();
  for (const auto& a : uplift.arms) {
    w.begin_object();
    w.key("arm").value_string(a.arm);
    w.key("median").value_optional_f64(a.median);
    w.key("n").value_u64(a.n);
    w.key("n_events").value_u64(a.n_events);
    w.key("rmst").value_f64(a.rmst);
    w.end_object();
  }
  w.end_array();
  w.key("delta_rmst").value_f64(uplift.delta_rmst);
  w.key("horizon").value_f64(uplift.horizon);
  w.key("ipw_applied").value_bool(uplift.ipw_applied);
  // No key is written here because write_overlap writes "overlap" itself; adding one would leave a
  // key without a value.
  write_overlap(w, uplift.overlap);
  w.key("rmst_control").value_f64(uplift.rmst_control);
  w.key("rmst_treated").value_f64(uplift.rmst_treated);
  w.key("survival_diffs").begin_array();
  for (const auto& d : uplift.survival_diffs) {
    w.begin_object();
    w.key("delta_survival").value_f64(d.delta_survival);
    // Each difference has its own horizon, separate from the single "horizon" of the enclosing
    // object.
    w.key("horizon").value_f64(d.horizon);
    w.key("survival_control").value_f64(d.survival_control);
    w.key("survival_treated").value_f64(d.survival_treated);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// The arms and the survival differences become separate tables. The overlap object, the difference
// in RMST and the IPW flag appear only in the JSON text.
std::vector<ArtifactFile> survival_uplift_files(const churn::SurvivalUplift& uplift, std::string json_text) {
  support::CsvTable arms{"arm", "n", "n_events", "rmst", "median"};
  for (const auto& a : uplift.arms) {
    arms.text(a.arm).count(a.n).count(a.n_events).fixed(a.rmst, 4).fixed_or_na(a.median, 4).end_row();
  }
  support::CsvTable diffs{"horizon", "survival_treated", "survival_control", "delta_survival"};
  for (const auto& d : uplift.survival_diffs) {
    diffs.fixed(d.horizon, 2).fixed(d.survival_treated, 6).fixed(d.survival_control, 6);
    diffs.fixed(d.delta_survival, 6).end_row();
  }
  std::vector<ArtifactFile> files;
  files.push_back({"survival_uplift.json", std::move(json_text)});
  files.push_back({"uplift_arms.csv", arms.str()});
  files.push_back({"uplift_delta_survival.csv", diffs.str()});
  return files;
}

std::string churn_diagnostics_json(const churn::ChurnDiagnostics& report) {
  PrettyWriter w;
  w.begin_object();
  w.key("censoring_by_segment").begin_array();
  for (const auto& s : report.censoring_by_segment) {
    w.begin_object();
    w.key("frac_censored").value_f64(s.frac_censored);
    w.key("group").value_i64(s.group);
    w.key("n").value_u64(s.n);
    w.key("n_censored").value_u64(s.n_censored);
    w.key("n_events").value_u64(s.n_events);
    w.end_object();
  }
  w.end_array();
  w.key("covariate_balance").begin_array();
  for (const auto& b : report.covariate_balance) {
    w.begin_object();
    w.key("mean_control").value_f64(b.mean_control);
    w.key("mean_treated").value_f64(b.mean_treated);
    w.key("name").value_string(b.name);
    w.key("smd_raw").value_f64(b.smd_raw);
    w.end_object();
  }
  w.end_array();
  w.key("n").value_u64(report.n);
  w.key("n_events").value_u64(report.n_events);
  w.key("overall_censoring_frac").value_f64(report.overall_censoring_frac);
  // The key is written before the branch, so each side must write exactly one value: the object
  // when there is an overlap, otherwise null. The key is thus present in every document.
  w.key("propensity_overlap");
  if (const auto& po = report.propensity_overlap) {
    w.begin_object();
    w.key("mean").value_f64(po->mean);
    w.key("n_trimmed_high").value_u64(po->n_trimmed_high);
    w.key("n_trimmed_low").value_u64(po->n_trimmed_low);
    w.key("quantiles");
    write_f64_array_pretty(po->quantiles, w);
    w.key("trim").value_f64(po->trim);
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("trust_gate_passed").value_bool(report.trust_gate_passed);
  w.key("warnings").begin_array();
  for (const auto& warning : report.warnings) {
    w.begin_object();
    w.key("category").value_string(warning.category);
    w.key("message").value_string(warning.message);
    w.key("severity").value_string(warning.severity);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Returns two files or three, depending on the covariates, so callers should go by file name and
// not by a fixed count. Warnings, the trust gate and the propensity overlap have no table.
std::vector<ArtifactFile> churn_diagnostics_files(const churn::ChurnDiagnostics& report, std::string json_text) {
  support::CsvTable seg{"group", "n", "n_events", "n_censored", "frac_censored"};
  for (const auto& s : report.censoring_by_segment) {
    seg.integer(s.group).count(s.n).count(s.n_events).count(s.n_censored).fixed(s.frac_censored, 4).end_row();
  }
  std::vector<ArtifactFile> files;
  files.push_back({"diagnostics.json", std::move(json_text)});
  files.push_back({"censoring_by_segment.csv", seg.str()});
  // Without covariates the table is left out altogether instead of being written with a header
  // alone; the JSON still holds "covariate_balance" as an empty array.
  if (!report.covariate_balance.empty()) {
    support::CsvTable bal{"name", "smd_raw", "mean_treated", "mean_control"};
    for (const auto& b : report.covariate_balance) {
      bal.text(b.name).fixed(b.smd_raw, 4).fixed(b.mean_treated, 4).fixed(b.mean_control, 4).end_row();
    }
    files.push_back({"covariate_balance.csv", bal.str()});
  }
  return files;
}

}  // namespace qx::cli::documents
