// `churn ingest`: a customer table (CSV, TSV or Parquet) and its YAML column
// mapping become the churn data set document. The mapped columns are
// extracted over every record batch, the data set builder drops unusable rows
// and censors at the observation end, and the document carries the six data
// set arrays, the counts and an echo of the mapping.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "arrow/parquet_reader.hpp"
#include "cli/commands/churn.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/churn_columns.hpp"
#include "cli/documents/churn_results.hpp"
#include "cli/documents/csv_batch_reader.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "config/churn_mapping.hpp"
#include "core/json/value_builders.hpp"
#include "survival/churn/churn_data.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;
using core::json::Value;

std::unexpected<core::ErrorChain> fail_with_cause(std::string message, std::string cause) {
  return std::unexpected(core::ErrorChain(std::move(cause)).context(std::move(message)));
}

// The text after the last dot of the file name, lower-cased; empty without a
// dot or when the only dot starts the name.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

support::CmdResult<std::vector<arrow::RecordBatch>> read_csv_table(const fs::path& input, char delimiter) {
  auto batches = documents::read_csv_record_batch(input, delimiter);
  // A refusal of the table's text names the table.
  if (!batches) return std::unexpected(support::naming_read(std::move(batches.error()), "churn table", input));
  return batches;
}

support::CmdResult<std::vector<arrow::RecordBatch>> read_table(const fs::path& input) {
  const std::string ext = lower_extension(input);
  if (ext == "csv" || ext == "txt") return read_csv_table(input, ',');
  if (ext == "tsv") return read_csv_table(input, '\t');
  if (ext == "parquet" || ext == "pq") {
    auto batches = arrow::read_parquet_batches(input.string());
    if (!batches) return fail_with_cause("failed to read Parquet file " + input.string(), batches.error().to_string());
    return std::move(*batches);
  }
  return support::cmd_fail("unsupported file extension '." + ext + "' — expected .parquet, .csv, or .tsv");
}

}  // namespace

HandlerResult cmd_churn_ingest(const args::ChurnIngest& o, const BundleDir& bundle) {
  auto text = core::read_file_text(o.mapping);
  if (!text) return fail_with_cause("failed to read mapping file " + o.mapping.string(), text.error().payload_text());
  auto mapping = config::ChurnMappingConfig::from_yaml(*text);
  if (!mapping)
    return fail_with_cause("failed to parse mapping YAML " + o.mapping.string(), mapping.error().to_string());
  const config::ChurnMappingConfig& m = *mapping;
  if (!m.time_col && !m.signup_ts_col) {
    return support::cmd_fail("mapping must specify either 'time_col' or 'signup_ts_col' + 'observation_end'");
  }

  auto batches = read_table(o.input);
  if (!batches) return std::unexpected(batches.error());
  const bool has_rows = std::any_of(batches->begin(), batches->end(), [](const auto& b) { return b.num_rows() > 0; });
  if (!has_rows) return support::cmd_fail("input file contains no rows");
  if (!m.time_col) {
    return support::cmd_fail(
        "timestamp-based duration computation (signup_ts_col + churn_ts_col) is not yet implemented; use time_col "
        "with pre-computed durations");
  }

  // A column fault names the table it was found in.
  const auto in_table = [&](const core::ErrorChain& e) {
    return std::unexpected(e.context("failed to read the mapped columns of " + o.input.string()));
  };
  auto times = documents::churn_column_f64(*batches, *m.time_col);
  if (!times) return in_table(times.error());
  auto events = documents::churn_column_event_flags(*batches, m.event_col);
  if (!events) return in_table(events.error());
  // Rows of an empty cell in a column that decides where they belong are
  // dropped, and said so.
  const auto say_dropped = [&](std::size_t n, const std::string& column, const char* what) {
    if (n == 0) return;
    print_stderr_line("warning: " + o.input.string() + ": column '" + column + "' is empty in " + std::to_string(n) +
                      (n == 1 ? " row" : " rows") + ", whose " + what + " is not known; they are dropped");
  };
  say_dropped(documents::drop_unknown_rows(*times, *events, documents::kUnknownEvent), m.event_col, "churn status");
  std::optional<std::vector<std::int64_t>> groups;
  if (m.group_col) {
    auto g = documents::churn_column_strings(*batches, *m.group_col);
    if (!g) return in_table(g.error());
    say_dropped(documents::drop_unknown_rows(*times, *g, documents::kUnknownGroup), *m.group_col, "group");
    groups = std::move(*g);
  }
  std::optional<std::vector<std::uint8_t>> treated;
  if (m.treated_col) {
    auto t = documents::churn_column_flags(*batches, *m.treated_col);
    if (!t) return in_table(t.error());
    treated = std::move(*t);
  }
  std::vector<std::vector<double>> covariate_columns;
  for (const auto& name : m.covariate_cols) {
    auto c = documents::churn_column_f64(*batches, name);
    if (!c) return in_table(c.error());
    covariate_columns.push_back(std::move(*c));
  }
  std::vector<std::vector<double>> rows;
  if (!covariate_columns.empty()) {
    rows.assign(times->size(), std::vector<double>(covariate_columns.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t j = 0; j < covariate_columns.size(); ++j) rows[r][j] = covariate_columns[j][r];
    }
  }

  std::optional<std::span<const std::int64_t>> group_span;
  if (groups) group_span = std::span<const std::int64_t>(*groups);
  std::optional<std::span<const std::uint8_t>> treated_span;
  if (treated) treated_span = std::span<const std::uint8_t>(*treated);
  auto ds = survival::churn::build_churn_dataset(*times, *events, group_span, treated_span, rows, m.covariate_cols,
                                                  m.observation_end);
  if (!ds) return support::cmd_fail(ds.error().to_string());
  for (const auto& w : ds->warnings) print_stderr_line("warning: " + o.input.string() + ": " + w);

  auto source = core::json::path_value(o.input);
  if (!source) return support::cmd_fail(source.error());
  auto mapping_path = core::json::path_value(o.mapping);
  if (!mapping_path) return support::cmd_fail(mapping_path.error());
  const auto n = static_cast<std::uint64_t>(ds->times.size());
  const auto n_events = static_cast<std::uint64_t>(std::count(ds->events.begin(), ds->events.end(), true));
  const std::string result = documents::churn_dataset_json(*ds, m, source->as_string());
  // Large tables make large documents: the text is written straight from the
  // columns, and the bundle keeps the same text.
  if (auto ok = support::write_pretty_json_text(o.output, result); !ok) return support::cmd_fail(ok.error());
  Value args = Value::object();
  args["mapping"] = *mapping_path;
  args["source"] = *source;
  if (auto ok = support::write_bundle_text(bundle, "churn_ingest", args, o.input, result); !ok) return ok;
  print_stderr_line("Ingested " + std::to_string(n) + " rows (" + std::to_string(n_events) + " events, " +
                    std::to_string(n - n_events) + " censored, " + std::to_string(ds->n_dropped) + " dropped) from " +
                    o.input.string());
  return {};
}

}  // namespace qx::cli::commands
