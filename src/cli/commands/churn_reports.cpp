// Handlers of the `churn` commands that can also write an artifact
// directory: cohort-matrix, compare, uplift-survival and diagnostics. Each
// writes its result document first, then with --out-dir the same document and
// its CSV tables (each file written whole) with one "Wrote" line per file,
// then the bundle, then its summary lines on standard error.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "cli/commands/churn.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/churn_reports.hpp"
#include "cli/documents/survival_inputs.hpp"
#include "cli/grammar/values.hpp"
#include "cli/support/destinations.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/value_builders.hpp"
#include "core/number_text.hpp"
#include "survival/churn/compare.hpp"
#include "survival/churn/diagnostics.hpp"
#include "survival/churn/retention.hpp"
#include "survival/churn/uplift.hpp"

namespace qx::cli::commands {

namespace {

namespace churn = survival::churn;
namespace fs = std::filesystem;
using core::json::f64_value;
using core::json::Value;

// Runs four churn analyses, from reading an input document to printing a short summary. A handler
// checks the artifact directory, reads the document, converts its text options, calls the analysis
// in survival::churn and renders the outcome once as a JSON string. That one string then goes to
// the output, to the artifact builder and to the bundle, so the three cannot drift apart. A
// failing step returns at once, so later steps may dereference what earlier ones produced. The
// helpers ahead of the handlers deal with directories, covariate layout and correction names, and
// keep no state between calls.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      // The rest of the text is the last piece. Empty text also ends here, giving one empty piece
      // rather than an empty list.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    // Empty pieces are kept, so positions survive: "a,,b" gives "a", "" and "b". The pieces are
    // views into the caller's text, which must outlive them.
    pieces.push_back(text.substr(start, comma - start));
    // After a trailing comma start equals the text's length, which find and substr both accept:
    // "a," gives "a" and then "".
    start = comma + 1;
  }
}

// Joins the system's message and its number, so code 2 on Linux reads "No such file or directory
// (os error 2)".
core::ErrorChain os_error(const std::error_code& ec) {
  return core::ErrorChain(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// The artifact directory, created with its parents; an existing one is used
// whatever it holds.
HandlerResult ensure_dir(const fs::path& dir) {
  // With an error code passed in, create_directories reports file system failures through it
  // instead of throwing, which keeps them in the HandlerResult path.
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The code is tested rather than the call's return value, because create_directories also
  // returns false when the directory was already there.
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

// The --out-dir and the files the command will write in it, checked before
// any work, so that a directory that cannot take them fails the command
// before its result is written.
HandlerResult check_out_dir(const std::optional<fs::path>& out_dir, std::span<const std::string_view> files) {
  // Without --out-dir there is nothing to write, so there is nothing to check.
  if (!out_dir) return {};
  return support::check_directory_destination("--out-dir", *out_dir, files);
}

// Writes the files into the artifact directory (created with its parents),
// each whole, in order; a failure stops at that file.
HandlerResult write_artifacts(const fs::path& dir, const std::vector<documents::ArtifactFile>& files) {
  if (auto ok = ensure_dir(dir); !ok) return ok;
  for (const auto& file : files) {
    // Files written before the failing one stay in the directory; nothing here removes them.
    if (auto ok = core::write_file_atomic(dir / file.name, file.text); !ok) return support::cmd_fail(ok.error());
  }
  return {};
}

// Prints the path joined from the directory as given and the file's name, so a relative --out-dir
// gives a relative path in the message.
void print_wrote(const fs::path& dir, const documents::ArtifactFile& file) {
  print_stderr_line("Wrote " + (dir / file.name).string());
}

// The artifact files, each announced in the order written.
HandlerResult write_announced_artifacts(const fs::path& dir, const std::vector<documents::ArtifactFile>& files) {
  // The lines are printed only once the whole set is written: if the third file fails, the first
  // two exist but are not announced.
  if (auto ok = write_artifacts(dir, files); !ok) return ok;
  for (const auto& file : files) print_wrote(dir, file);
  return {};
}

// The covariate matrix as one row per customer: n inner arrays are rows, else
// a first inner array of n values makes the arrays columns, each of n values.
// Any other shape is refused: the analysis without its covariates would be
// another analysis, and a column longer or shorter than the customers has
// values that belong to no one.
support::CmdResult<documents::CovariateRows> covariate_rows(const documents::CovariateRows& m, std::size_t n) {
  // The row reading wins when both fit: with 3 customers, a 3 by 3 matrix is taken as rows and not
  // transposed. Row lengths are not compared here. An empty matrix passes through and means no
  // covariates.
  if (m.empty() || m.size() == n) return m;
  const std::string customers = std::to_string(n) + (n == 1 ? " customer" : " customers");
  // The matrix is not empty at this point, so front() is valid. The first inner array alone
  // decides whether the column reading is tried.
  if (m.front().size() != n) {
    return support::cmd_fail("covariates has " + std::to_string(m.size()) + " rows of " +
                             std::to_string(m.front().size()) + " values for " + customers +
                             ": give one row per customer, or one column of " + std::to_string(n) +
                             " values per covariate");
  }
  for (std::size_t j = 0; j < m.size(); ++j) {
    // Column 0 has already passed the test above, so this catches later columns of another length;
    // without it the transpose below could read past the end of a short one. The column number in
    // the message counts from 0.
    if (m[j].size() != n) {
      return support::cmd_fail("covariates read as columns (the first holds one value per customer, " +
                               customers + "): column " + std::to_string(j) + " holds " +
                               std::to_string(m[j].size()) + " values");
    }
  }
  // One row per customer, sized in full beforehand so that the loops can assign by index.
  documents::CovariateRows rows(n, std::vector<double>(m.size()));
  for (std::size_t j = 0; j < m.size(); ++j) {
    // Transposes columns to rows: for 3 customers, {1,2,3} and {4,5,6} become {1,4}, {2,5} and
    // {3,6}.
    for (std::size_t i = 0; i < n; ++i) rows[i][j] = m[j][i];
  }
  return rows;
}

// ---- compare

support::CmdResult<churn::CorrectionMethod> correction_method(const std::string& text) {
  std::string norm;
  // Lower case and underscores make the spellings equal, so "Benjamini-Hochberg" is compared as
  // "benjamini_hochberg". The cast to unsigned char is needed because tolower is undefined for
  // negative char values other than EOF.
  for (char c : text) norm.push_back(c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (norm == "bonferroni" || norm == "bonf") return churn::CorrectionMethod::Bonferroni;
  if (norm == "benjamini_hochberg" || norm == "bh" || norm == "fdr") return churn::CorrectionMethod::BenjaminiHochberg;
  if (norm == "none") return churn::CorrectionMethod::None;
  // Quotes the text as the user typed it, not the normalized form. Empty text also ends here.
  return support::cmd_fail("unknown correction method '" + text +
                           "' — expected bonferroni, benjamini_hochberg, or none");
}

// Gives the method one fixed name for the summary line, whichever alias was typed: "bh" and "fdr"
// both show as BenjaminiHochberg. None leaves the switch and takes the final return, which also
// gives the function a value on every path.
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
  // Comes before the input is read, so an unusable directory costs no analysis and leaves no
  // result behind.
  if (auto ok = check_out_dir(o.out_dir, kCohortMatrixFiles); !ok) return ok;
  auto doc = read_text_document<documents::CohortMatrixInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  // Parsed after the document is read, so when both are bad the input's error is the one reported.
  auto boundaries = support::parse_period_boundaries(o.periods);
  if (!boundaries) return std::unexpected(boundaries.error());
  auto m = churn::cohort_retention_matrix(doc->times, doc->events, doc->groups, *boundaries);
  if (!m) return support::cmd_fail(m.error());

  // Rendered once and kept, because the output, the artifact files and the bundle all take this
  // text.
  const std::string result = documents::cohort_matrix_json(*m);
  if (auto ok = support::write_result_text(o.output, result); !ok) return ok;
  if (o.out_dir) {
    if (auto ok = write_announced_artifacts(*o.out_dir, documents::cohort_matrix_files(*m, result)); !ok) return ok;
  }
  Value args = Value::object();
  // The bundle records the parsed boundaries as numbers, not the option's text.
  args["periods"] = core::json::f64_array(*boundaries);
  if (auto ok = support::write_bundle_text(bundle, "churn_cohort_matrix", args, o.input, result); !ok) return ok;
  // Printed last, so the summary appears only when every requested write has succeeded.
  print_stderr_line("Cohort matrix: " + std::to_string(m->cohorts.size()) + " cohorts × " +
                    std::to_string(boundaries->size()) + " periods");
  return {};
}

HandlerResult cmd_churn_compare(const args::ChurnCompare& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, kCompareFiles); !ok) return ok;
  auto doc = read_text_document<documents::CompareInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  // An unknown correction name stops the command before the comparison is computed.
  auto method = correction_method(o.correction);
  if (!method) return std::unexpected(method.error());
  auto cmp = churn::compare_churn_groups(doc->times, doc->events, doc->groups, o.conf_level, *method, o.alpha);
  if (!cmp) return support::cmd_fail(cmp.error());

  const std::string result = documents::segment_comparison_json(*cmp);
  if (auto ok = support::write_result_text(o.output, result); !ok) return ok;
  if (o.out_dir) {
    if (auto ok = write_announced_artifacts(*o.out_dir, documents::segment_comparison_files(*cmp, result)); !ok)
      return ok;
  }
  Value args = Value::object();
  args["alpha"] = f64_value(o.alpha);
  args["conf_level"] = f64_value(o.conf_level);
  // Stored as typed, so an alias such as "fdr" stays an alias in the bundle, while the summary
  // line prints the method's fixed name.
  args["correction"] = o.correction;
  if (auto ok = support::write_bundle_text(bundle, "churn_compare", args, o.input, result); !ok) return ok;
  // Counts the flags set by the comparison; significance is not decided again here from p-values
  // and alpha.
  const auto n_significant = std::count_if(cmp->pairwise.begin(), cmp->pairwise.end(),
                                           [](const churn::PairwiseComparison& p) { return p.significant; });
  print_stderr_line("Segment comparison: " + std::to_string(cmp->segments.size()) + " segments, " +
                    std::to_string(cmp->n) + " observations, " + std::to_string(cmp->n_events) + " events");
  print_stderr_line("Overall log-rank: χ²=" + core::format_fixed(cmp->overall_chi_squared, 4) +
                    ", df=" + std::to_string(cmp->overall_df) + ", p=" + core::format_fixed(cmp->overall_p_value, 6));
  // Alpha and the correction are taken from the comparison's own result, not from the options.
  print_stderr_line("Pairwise: " + std::to_string(cmp->pairwise.size()) + " comparisons, " +
                    std::to_string(n_significant) + " significant (α=" + core::format_shortest(cmp->alpha) +
                    ", correction=" + correction_variant(cmp->correction_method) + ")");
  return {};
}

HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, kUpliftSurvivalFiles); !ok) return ok;
  auto doc = read_text_document<documents::UpliftSurvivalInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  auto horizons = support::parse_eval_horizons(o.eval_horizons);
  if (!horizons) return std::unexpected(horizons.error());
  // The number of event times is the number of customers against which the covariate matrix is
  // laid out.
  const auto rows = covariate_rows(doc->covariates, doc->times.size());
  if (!rows) return std::unexpected(rows.error());
  // Two kinds of horizon go in: the single o.horizon, shown as τ in the summary, and the parsed
  // list of evaluation horizons.
  auto up = churn::survival_uplift(doc->times, doc->events, doc->treated, *rows, o.horizon, *horizons, o.trim);
  if (!up) return support::cmd_fail(up.error());

  const std::string result = documents::survival_uplift_json(*up);
  if (auto ok = support::write_result_text(o.output, result); !ok) return ok;
  if (o.out_dir) {
    if (auto ok = write_announced_artifacts(*o.out_dir, documents::survival_uplift_files(*up, result)); !ok) return ok;
  }
  Value args = Value::object();
  // As with the periods of the cohort matrix, the parsed list is recorded rather than the option's
  // text.
  args["eval_horizons"] = core::json::f64_array(*horizons);
  args["horizon"] = f64_value(o.horizon);
  args["trim"] = f64_value(o.trim);
  if (auto ok = support::write_bundle_text(bundle, "churn_uplift_survival", args, o.input, result); !ok) return ok;
  const auto& ov = up->overlap;
  print_stderr_line("Survival uplift: ΔRMST=" + core::format_fixed(up->delta_rmst, 4) + " (treated=" +
                    core::format_fixed(up->rmst_treated, 4) + ", control=" + core::format_fixed(up->rmst_control, 4) +
                    ") at τ=" + core::format_shortest(o.horizon));
  // Shows how many observations were used out of the total, then the effective sample size of each
  // arm, so that a weak overlap is visible beside the estimate.
  print_stderr_line("Overlap: " + std::to_string(ov.n_after_trim) + "/" + std::to_string(ov.n_total) +
                    " used (ESS treated=" + core::format_fixed(ov.ess_treated, 1) + ", control=" +
                    core::format_fixed(ov.ess_control, 1) + "), IPW=" + (up->ipw_applied ? "true" : "false"));
  return {};
}

HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& o, const BundleDir& bundle) {
  if (auto ok = check_out_dir(o.out_dir, kDiagnosticsFiles); !ok) return ok;
  auto doc = read_text_document<documents::DiagnosticsInputJson>(o.input, "churn input");
  if (!doc) return std::unexpected(doc.error());
  // Stays empty when the option is absent. Its length is not compared here with the number of
  // covariates.
  std::vector<std::string> names;
  if (o.covariate_names) {
    // Spaces around commas are dropped, so "age, tenure" gives "age" and "tenure". A blank piece
    // is kept as an empty name, so the names after it keep their positions.
    for (std::string_view piece : split_commas(*o.covariate_names)) names.emplace_back(trim_unicode(piece));
  }
  const auto rows = covariate_rows(doc->covariates, doc->times.size());
  if (!rows) return std::unexpected(rows.error());
  auto rep = churn::churn_diagnostics(doc->times, doc->events, doc->groups, doc->treated, *rows, names, o.trim);
  if (!rep) return support::cmd_fail(rep.error());

  const std::string result = documents::churn_diagnostics_json(*rep);
  if (auto ok = support::write_result_text(o.output, result); !ok) return ok;
  if (o.out_dir) {
    // Not const, because the list is reordered after the files are written.
    auto files = documents::churn_diagnostics_files(*rep, result);
    // The plain writer is used instead of the announcing one, since the lines below are printed in
    // another order than the files are written.
    if (auto ok = write_artifacts(*o.out_dir, files); !ok) return ok;
    // The balance table, when there is one, is announced first.
    std::rotate(files.begin(), files.begin() + 2, files.end());
    // The rotation moved the entries from index 2 onward to the front and the first two to the
    // end. With exactly two files it changes nothing.
    for (const auto& file : files) print_wrote(*o.out_dir, file);
  }
  Value args = Value::object();
  args["trim"] = f64_value(o.trim);
  if (auto ok = support::write_bundle_text(bundle, "churn_diagnostics", args, o.input, result); !ok) return ok;
  // The fraction is scaled to a percentage without decimals, so 0.25 prints as 25%.
  print_stderr_line("Diagnostics: " + std::to_string(rep->n) + " observations, " + std::to_string(rep->n_events) +
                    " events, " + core::format_fixed(100.0 * rep->overall_censoring_frac, 0) + "% censored");
  // A failed gate is reported as text only; the command still returns success.
  print_stderr_line(std::string("Trust gate: ") + (rep->trust_gate_passed ? "PASSED" : "FAILED"));
  // The heading and its count are left out altogether when there are no warnings.
  if (!rep->warnings.empty()) {
    print_stderr_line("Warnings (" + std::to_string(rep->warnings.size()) + "):");
    for (const auto& w : rep->warnings) print_stderr_line("  [" + w.severity + "] " + w.category + ": " + w.message);
  }
  return {};
}

}  // namespace qx::cli::commands
